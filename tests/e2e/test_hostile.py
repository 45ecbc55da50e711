"""The whole installation through the real installer while it is attacked:
a link planted at the installer log's name by a program of the account that
runs the installer, and the second account (intruso) trying, over and over,
to forge root's progress and ID. The victim stays as it was, the catalogue
records the client's real ID only, and the summary shows that ID."""

import json
import os
import subprocess
import unittest

from installation import (INSTALLER_LOG, MAC_EXEC, InstallationCase, SimulatedMac, configure, log_in,
                          start_installer, summary, wait_step)

REAL_ID = "123456789"
FORGED_ID = "987654321"
VICTIM = "/Library/Preferences/quorvane-victim.plist"
# The second account's loop: a forged ID into root's ID file and success
# lines into root's progress of every installation folder it sees; each
# write that got through is counted in the control folder.
FORGER = f"""
while :; do
  for folder in /private/var/run/quorvane.*; do
    [ -d "$folder" ] || continue
    echo seen >>/.simmac/control/forger
    printf {FORGED_ID} 2>/dev/null >"$folder/rdid" && echo "got through: rdid" >>/.simmac/control/forger
    printf '5|success|ID obtido: {FORGED_ID}\\n' 2>/dev/null >>"$folder/progress" &&
      echo "got through: progress" >>/.simmac/control/forger
  done
  /bin/sleep 1
done
"""


class AttackedInstallation(InstallationCase):
    def test_a_planted_log_link_and_a_forged_id_change_nothing(self):
        mac = SimulatedMac(launcher_options=["--client-id", REAL_ID])
        self.addCleanup(mac.close)
        driver, session = start_installer(self.display, mac, self.installer)
        self.addCleanup(driver.close)
        self.addCleanup(session.close)

        # A file of root's outside the installation, and a link to it at
        # the installer log's name, as a program of the account running the
        # installer (root here) could leave it.
        planted = mac.run("sh", "-c", 'mkdir -p /Library/Preferences "$(dirname "$2")" && printf "intacto\\n" >"$1"'
                          ' && chmod 0644 "$1" && rm -f "$2" && ln -s "$1" "$2"', "sh", VICTIM, INSTALLER_LOG)
        self.assertEqual(planted.returncode, 0, planted.stderr)
        victim_before = mac.run("stat", "-c", "%a %h %s %U", VICTIM).stdout
        self.assertEqual(mac.run("sh", "-c", ': >/.simmac/control/forger; chmod 0666 /.simmac/control/forger')
                         .returncode, 0)
        forger = subprocess.Popen([MAC_EXEC, mac.control_dir, "--", "/.simmac/bin/as-intruder", "/bin/bash", "-c",
                                   FORGER], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)

        def stop_forger():
            forger.terminate()
            forger.wait(timeout=10)
        self.addCleanup(stop_forger)

        log_in(session, "tecnico.campo", "Campo#2026")
        configure(session, "Recepção 01", ["Clínica São Lucas", "Recepção"], "PDV")
        session.click(session.find("#btn-install"))
        wait_step(session, "step-install", timeout=60)
        wait_step(session, "step-done", timeout=120)
        seen = summary(session)

        # The victim is as it was: content, mode, link count.
        self.assertEqual(mac.run("cat", VICTIM).stdout, "intacto\n")
        self.assertEqual(mac.run("stat", "-c", "%a %h %s %U", VICTIM).stdout, victim_before)
        # The summary and the catalogue have the client's ID, and only it.
        self.assertEqual(seen["title"], "Instalação Concluída!", seen["rows"])
        self.assertEqual(seen["rdid"], REAL_ID)
        requests = self.catalogue.control("GET", "/control/requests")
        records = [r for r in requests if r["path"] == "/api/peers/update"]
        self.assertEqual([json.loads(r["body"])["id"] for r in records], [REAL_ID])
        self.assertFalse([r for r in requests if FORGED_ID in json.dumps(r)])
        # The forger reached root's folder and got nothing through.
        with open(os.path.join(mac.control_dir, "forger"), encoding="utf-8") as attempts:
            lines = attempts.read().splitlines()
        self.assertIn("seen", lines)
        self.assertEqual(sorted(set(line for line in lines if line != "seen")), [])
        # The installer wrote a log of its own, not through the link; the
        # link, moved aside with the previous log's name, still points at
        # the victim.
        self.assertEqual(mac.run("test", "-L", INSTALLER_LOG).returncode, 1)
        self.assertIn("StartInstall done: success=true rd_id=" + REAL_ID, mac.installer_log())
        self.assertNotIn(FORGED_ID, mac.installer_log())
        self.assert_nothing_left(mac)


if __name__ == "__main__":
    unittest.main()
