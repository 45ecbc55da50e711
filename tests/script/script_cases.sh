#!/bin/bash
# shellcheck disable=SC2016  # SETUP holds code the scenario runs, expanded there
# The elevated script, rendered by the installer's own code and run as root by
# real bash inside the simulated Mac. Each case runs one installation and
# checks what it left: progress file, ID file, installer log, the client's
# files, the exit status.
# Usage: script_cases.sh CASE
# (environment: LAUNCHER, BUILD, RENDER, IMAGE, IMAGE_MAKER, WORK; KEEP=1
# keeps the case's folder; TEST_TEMPLATE, a file, is rendered in place of the
# built-in template, for scripts/mutate-script)
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
: "${LAUNCHER:?}" "${BUILD:?}" "${RENDER:?}" "${IMAGE:?}" "${IMAGE_MAKER:?}" "${WORK:?}"

ID=123456789
PASS=Abc123xyz0Def456
HOME_DIR=/Users/tecnico
# The mount folder inside root's folder of the installation, as a pattern.
ROOT_MOUNT='/private/var/run/quorvane\.[0-9a-f]{16}/mount'
PREFS="$HOME_DIR/Library/Preferences/com.carriez.RustDesk"

# shellcheck source=tests/script/assertions.sh
. "$here/assertions.sh"
open_case_folder case

# run_mac [launcher options...]: one installation (two with SECOND_PASSWORD);
# extra environment for the scenario comes from SETUP, SETTINGS, NAME_TAG,
# PASSWORD, and CARRIED (the image the installer carries, when not IMAGE).
run_mac() {
  "$LAUNCHER" --control "$ctl" --build "$BUILD" --sleep-scale 0.05 --client-id "$ID" "$@" -- \
    env RENDER="$RENDER" IMAGE="${CARRIED:-$IMAGE}" OUT=/.simmac/control/out \
        SETUP="${SETUP:-}" SETTINGS="${SETTINGS:-}" NAME_TAG="${NAME_TAG:-}" PASSWORD="${PASSWORD:-$PASS}" \
        SECOND_PASSWORD="${SECOND_PASSWORD:-}" TEST_TEMPLATE="${TEST_TEMPLATE:-}" \
        "$here/scenario.sh" >"$ctl/launcher.out" 2>&1
  local status=$?
  if [ "$status" -ne 0 ]; then
    echo "the simulated Mac failed (status $status):"
    cat "$ctl/launcher.out"
    exit 1
  fi
}

# The real client does its start-up reads and writes within moments, far
# inside the script's 2 s look at a started client; the simulated one, a
# shell script, may take a tenth of a second on a busy machine, the whole of a
# 2 s pause at the usual scale, and more on a machine busy with builds. Cases
# whose outcome hangs on that order run with pauses half their length (2 s
# is then 1 s).
SLOW_SCALE=(--sleep-scale 0.5)

# The script's own exit status, as the simulated administrator prompt saw it.
script_status() {
  sed -n 's/.*osascript shell ended with status \([0-9]*\)$/\1/p' "$ctl/events.log" | tail -n 1
}

expect_status() {
  local actual
  actual=$(script_status)
  [ "$actual" = "$1" ] || fail "exit status $actual, expected $1"
}

# Shell code for SETUP: every pause the script takes is recorded, in seconds,
# one per line in the control folder's "pauses", before it is taken. The
# pauses of other programs (the client's idle waits) go by unrecorded.
RECORD_PAUSES='mv /bin/sleep /.simmac/sleep-scaled
  printf "%s\n" "#!/bin/bash" "case \"\$(tr \"\\0\" \" \" </proc/\$PPID/cmdline)\" in" \
    "  */quorvane.*/install.sh*) printf \"%s\\n\" \"\$*\" >>/.simmac/control/pauses ;;" "esac" \
    "exec /.simmac/sleep-scaled \"\$@\"" >/bin/sleep
  chmod 0755 /bin/sleep'

# expect_pauses_within LOW HIGH: the script's pauses add up to between LOW
# and HIGH seconds (tenths are kept).
expect_pauses_within() {
  local total
  total=$(awk '{ t += $1 } END { printf "%.1f", t }' "$ctl/pauses" 2>/dev/null)
  awk -v t="$total" -v low="$1" -v high="$2" 'BEGIN { exit !(t >= low && t <= high) }' ||
    fail "the pauses add up to ${total:-nothing} s, expected between $1 and $2 s"
}

# No file or folder in the user's Library belongs to anyone but the user.
expect_user_library_is_the_users() {
  expect_no_line "$ctl/snapshot/user-library.txt" "^[^ ]+ [^t][^ ]*:"
  expect_line "$ctl/snapshot/user-library.txt" "-rw------- tecnico:staff .*/Library/Preferences/com.carriez.RustDesk/RustDesk.toml"
}

# The service's two jobs: property lists of root's, loaded, the agent's
# client running as the user; the daemon runs the program the installed
# bundle has (the service program from 1.3.7, the client itself before).
expect_service_installed() {  # [DAEMON_PROGRAM]
  local daemon_program="${1:-/Applications/RustDesk.app/Contents/MacOS/service}"
  expect_line "$ctl/snapshot/launchd-plists.txt" "-rw-r--r-- root:wheel Library/LaunchDaemons/com.carriez.RustDesk_service.plist"
  expect_line "$ctl/snapshot/launchd-plists.txt" "-rw-r--r-- root:wheel Library/LaunchAgents/com.carriez.RustDesk_server.plist"
  expect_line "$out/log" "\[svc\] daemon system/com.carriez.RustDesk_service: state = running; runs = [0-9]+; pid = [0-9]+; .*"
  expect_line "$out/log" "\[svc\] agent gui/501/com.carriez.RustDesk_server: state = running; runs = [0-9]+; pid = [0-9]+; .*"
  # What a real property-list reader makes of them.
  python3 - "$ctl/snapshot/launchd" "$daemon_program" >"$ctl/plists" 2>&1 <<'PY' || fail "property lists: $(cat "$ctl/plists")"
import plistlib, sys
daemon = plistlib.load(open(sys.argv[1] + "/com.carriez.RustDesk_service.plist", "rb"))
agent = plistlib.load(open(sys.argv[1] + "/com.carriez.RustDesk_server.plist", "rb"))
assert daemon == {"Label": "com.carriez.RustDesk_service", "RunAtLoad": True, "KeepAlive": True,
                  "ProgramArguments": ["/bin/sh", "-c", sys.argv[2]],
                  "AssociatedBundleIdentifiers": ["com.carriez.rustdesk"],
                  "ThrottleInterval": 1, "WorkingDirectory": "/Applications/RustDesk.app/Contents/MacOS/",
                  "StandardOutPath": "/var/log/rustdesk_service.out",
                  "StandardErrorPath": "/var/log/rustdesk_service.err"}, daemon
assert agent == {"Label": "com.carriez.RustDesk_server", "LimitLoadToSessionType": ["LoginWindow", "Aqua"],
                 "ProgramArguments": ["/Applications/RustDesk.app/Contents/MacOS/RustDesk", "--server"],
                 "RunAtLoad": True, "KeepAlive": {"SuccessfulExit": False, "AfterInitialDemand": False},
                 "ThrottleInterval": 1, "ProcessType": "Interactive",
                 "WorkingDirectory": "/Applications/RustDesk.app/Contents/MacOS/",
                 "AssociatedBundleIdentifiers": ["com.carriez.rustdesk"]}, agent
PY
}

# The password line holds the hash of the password with the client's salt.
expect_password_hash_of() {  # PASSWORD FILE
  local salt expected
  salt=$(sed -n "s/^salt = '\(.*\)'\$/\1/p" "$2")
  expected=$(printf '%s%s' "$1" "$salt" | sha256sum | cut -d' ' -f1)
  expect_line "$2" "password = '01$expected'"
}

case_fresh_install() {
  SETUP="$RECORD_PAUSES" \
  SETTINGS=$'server=rd.example.net\nkey=QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo0NTY3ODk=\napi=https://catalogo.example.net' \
    run_mac "${SLOW_SCALE[@]}"
  expect_status 0
  expect_text "$out/progress" < <({ progress_step1_installed; progress_steps2to5_passing; })
  expect_text "$out/rdid" < <(printf '%s' "$ID")
  [ "$(wc -c <"$out/rdid")" -eq "${#ID}" ] || fail "the ID file holds more than the ID"
  # Root's folder and files: root's, readable by the installer, written by
  # root alone; neither copy of the script is left.
  expect_text "$out/modes" <<<$'755 root .\n644 root progress\n644 root rdid\n644 root install.log'
  expect_text "$out/script-copies" </dev/null
  expect_text "$out/root-folder" <<<$'install.log\nprogress\nrdid'
  expect_text "$out/root-folder-after" <<<"removed"
  expect_no_line "$ctl/snapshot/tmp.txt" "quorvane"
  local log="$out/log" prefs="$ctl/snapshot/client/Preferences"
  expect_line "$log" "===== .* installer script start \(pid [0-9]+\) ====="
  expect_line "$log" "\[bash\] running as root \(uid 0\)"
  expect_line "$log" "\[bash\] target user: tecnico \(uid 501, home $HOME_DIR\)"
  expect_line "$log" "\[[0-2][0-9]:[0-5][0-9]:[0-5][0-9]\] step 1 \[running\]: Montando imagem DMG"
  expect_line "$log" "\[opt\] key = QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo0NTY3ODk= \(tentativa 1\)"
  expect_line "$log" "\[opt\] approve-mode verificada"
  expect_line "$log" "\[svc\] RustDesk vivo após [0-9]+s \(pid [0-9]+\)"
  expect_line "$log" "\[pass\] senha persistida em $PREFS/RustDesk.toml"
  expect_line "$log" "\[id\] obtido na tentativa 1: $ID"
  expect_line "$log" "===== .* installer script end \(svc=1 pass=1 id='$ID'\) ====="
  expect_no_line "$log" "$PASS"
  expect_line "$log" "\[pass\] configuração copiada para o serviço em /var/root/Library/Preferences/com.carriez.RustDesk"
  expect_line "$log" "\[pass\] RustDesk voltou \(pid [0-9]+\)"
  # The client got every option whole, the "=" ending the key included.
  expect_line "$prefs/RustDesk2.toml" "custom-rendezvous-server = 'rd.example.net'"
  expect_line "$prefs/RustDesk2.toml" "relay-server = 'rd.example.net'"
  expect_line "$prefs/RustDesk2.toml" "api-server = 'https://catalogo.example.net'"
  expect_line "$prefs/RustDesk2.toml" "key = 'QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo0NTY3ODk='"
  expect_line "$prefs/RustDesk2.toml" "approve-mode = 'password'"
  expect_password_hash_of "$PASS" "$prefs/RustDesk.toml"
  # Root's copy, the service's master, holds the same password and options.
  local root_config="$ctl/snapshot/client/RootPreferences"
  expect_password_hash_of "$PASS" "$root_config/RustDesk.toml"
  expect_line "$root_config/RustDesk2.toml" "approve-mode = 'password'"
  expect_user_library_is_the_users
  expect_service_installed
  # Copied and root's, image detached, mount folder left in place.
  expect_line "$ctl/snapshot/applications.txt" "-rwxr-xr-x root:wheel Applications/RustDesk.app/Contents/MacOS/RustDesk"
  expect_line "$ctl/snapshot/applications.txt" "-rwxr-xr-x root:wheel Applications/RustDesk.app/Contents/MacOS/service"
  expect_line "$out/log" "\[app\] /Applications/RustDesk.app: dono root:wheel, sem escrita para grupo e outros \(conferido\)"
  expect_line "$ctl/events.log" ".* xattr -rd com.apple.quarantine /Applications/RustDesk.app"
  expect_text "$out/mount-state" <<<"detached"
  expect_image_files_removed
  # The options went through root, inside the user's session, to the client
  # the user runs.
  expect_line "$ctl/events.log" ".* client 1\.4\.9 started as the server of uid 501 \(pid [0-9]+\)"
  # The client's window is left open for the privacy permissions.
  expect_line "$ctl/events.log" ".* client window opened \(pid [0-9]+\)"
  expect_no_line "$ctl/events.log" "sudo -u tecnico -- RustDesk"
  # Checks are polled, not waited for: a clean run pauses for much less than
  # the fixed 16 s of the earlier waits.
  expect_pauses_within 4 12
}

case_already_installed() {
  # A client the user installed and may rewrite: kept in place, not replaced,
  # but made root's before launchd runs code from it.
  SETUP='chown -R tecnico:staff /Applications/RustDesk.app; chmod -R g+w,o+w /Applications/RustDesk.app' \
    run_mac --client-installed "$IMAGE"
  expect_status 0
  expect_text "$out/progress" < <(printf '%s\n' "1|running|Montando imagem DMG" "1|success|RustDesk já estava instalado"
    progress_steps2to5_passing)
  expect_line "$out/log" "\[app\] instalado: /Applications/RustDesk.app 1\.4\.9"
  expect_line "$ctl/events.log" ".* hdiutil detach $ROOT_MOUNT"
  expect_no_line "$ctl/events.log" "xattr"
  expect_image_files_removed
  expect_line "$out/log" "\[app\] /Applications/RustDesk.app: assinatura válida \(com.carriez.rustdesk, equipe QVSIMTEAM1\)"
  expect_line "$ctl/snapshot/applications.txt" "-rw-r--r-- root:wheel Applications/RustDesk.app/Contents/Info.plist"
  expect_line "$ctl/snapshot/applications.txt" "-rwxr-xr-x root:wheel Applications/RustDesk.app/Contents/MacOS/RustDesk"
  expect_no_line "$ctl/snapshot/applications.txt" "^(.....w|........w).* Applications/RustDesk.app|tecnico"
  # What chown and chmod fixed, read back.
  expect_line "$out/log" "\[app\] /Applications/RustDesk.app: dono root:wheel, sem escrita para grupo e outros \(conferido\)"
  expect_no_line "$out/log" "chown|chmod|fora de root:wheel"
  expect_service_installed
}

case_app_management_refuses() {
  # The user's own copy, group-writable, and then App Management (macOS 13
  # and later) refuses root's chown and chmod in it: the read-back finds the
  # bundle still the user's, step 1 says so, and the client, which runs all
  # the same, is set up.
  SETUP='chown -R tecnico:staff /Applications/RustDesk.app; chmod g+w /Applications/RustDesk.app/Contents/Info.plist
         : >/.simmac/control/faults/app-management' \
    run_mac --client-installed "$IMAGE"
  expect_status 0
  expect_text "$out/progress" < <(printf '%s\n' "1|running|Montando imagem DMG" \
      "1|success|RustDesk já estava instalado; o macOS não permitiu ajustar dono e permissões do app (conceda Gerenciamento de Apps ao instalador em Ajustes do Sistema > Privacidade e Segurança)"
    progress_steps2to5_passing)
  expect_line "$ctl/snapshot/applications.txt" "-rw-rw-r-- tecnico:staff Applications/RustDesk.app/Contents/Info.plist"
  local log="$out/log"
  expect_line "$log" "\[app\] /Applications/RustDesk.app: [0-9]+ caminho\(s\) fora de root:wheel ou com escrita para grupo ou outros; os primeiros:"
  expect_line "$log" "d[rwx-]{9}\.? [0-9]+ tecnico staff .* /Applications/RustDesk.app"
  expect_count "$log" "^[d-][rwx-]{9}\.? [0-9]+ tecnico staff .* /Applications/RustDesk.app" 5
  # Each tool names an entry from its own folder (find -execdir): BSD find
  # gives the bare name, GNU find "./NAME".
  expect_line "$log" "chown: (\./)?RustDesk\.app: Operation not permitted"
  expect_line "$log" "chmod: Unable to change file mode on (\./)?Info\.plist: Operation not permitted"
  expect_no_line "$log" "\(conferido\)"
  # Only the wrong entries were asked to change: the owner of every one of
  # the 8 (the user's), the mode of Info.plist alone.
  expect_count "$ctl/events.log" "chown refused by App Management: " 8
  expect_count "$ctl/events.log" "chmod refused by App Management: " 1
  expect_line "$ctl/events.log" ".* chmod refused by App Management: /Applications/RustDesk.app/Contents/Info.plist"
}

case_only_wrong_entries_changed() {
  # A kept client with one file the user's (its name holds blanks) and one
  # folder open to its group: chown is asked about that file alone, chmod
  # about that folder alone, each from the folder that holds it.
  local image
  image=$("$IMAGE_MAKER" --resource "Ícone do app.icns" 1.4.9 "$ctl/resource.dmg" && printf '%s' "$ctl/resource.dmg") ||
    { echo "cannot make the image"; exit 1; }
  SETUP='chown tecnico:staff "/Applications/RustDesk.app/Contents/Resources/Ícone do app.icns"
         chmod g+w /Applications/RustDesk.app/Contents/MacOS' \
  CARRIED="$image" run_mac --client-installed "$image"
  expect_status 0
  expect_text "$out/progress" < <(printf '%s\n' "1|running|Montando imagem DMG" "1|success|RustDesk já estava instalado"
    progress_steps2to5_passing)
  expect_line "$out/log" "\[app\] /Applications/RustDesk.app: 2 caminho\(s\) a ajustar"
  expect_line "$out/log" "\[app\] /Applications/RustDesk.app: dono root:wheel, sem escrita para grupo e outros \(conferido\)"
  grep -E '(chown|chmod) .*\(in /Applications' "$ctl/events.log" | cut -d' ' -f2- >"$ctl/changes"
  expect_text "$ctl/changes" < <(printf '%s\n' \
    "chown -h -- root:wheel ./Ícone do app.icns (in /Applications/RustDesk.app/Contents/Resources)" \
    "chmod -h -- go-w ./MacOS (in /Applications/RustDesk.app/Contents)")
  expect_line "$ctl/snapshot/applications.txt" "-rw-r--r-- root:wheel Applications/RustDesk.app/Contents/Resources/Ícone do app.icns"
  expect_line "$ctl/snapshot/applications.txt" "drwxr-xr-x root:wheel Applications/RustDesk.app/Contents/MacOS"
}

# The script itself removes its image copy and the mount folder once the
# image is detached: root's folder keeps only the log, the progress and the
# ID file.
expect_image_files_removed() {
  expect_text "$out/mount-content" <<<"(removed)"
  expect_text "$out/image-copy" <<<"(removed)"
  expect_no_line "$ctl/snapshot/root-folders.txt" "client\.dmg|/mount|install\.sh|/home\."
  expect_line "$out/log" "\[app\] cópia da imagem e pasta de montagem removidas"
}

# Step 1 failures end the script with status 1 and nothing after step 1.
expect_step1_failure() {  # the progress lines follow on standard input ("< <(…)")
  expect_status 1
  expect_text "$out/progress"
  expect_no_line "$out/log" "step 2|installer script end"
  if ls "$ctl/snapshot/state"/server.*.pid >/dev/null 2>&1; then fail "the client was started"; fi
  expect_text "$out/mount-state" <<<"detached"
  expect_image_files_removed
}

case_attach_fails() {
  run_mac --fault attach-fails
  expect_step1_failure < <(printf '%s\n' "1|running|Montando imagem DMG" "1|error|Falha ao montar DMG")
  expect_no_line "$ctl/events.log" "hdiutil detach"
}

case_no_bundle() {
  run_mac --fault image-no-bundle
  expect_step1_failure < <(printf '%s\n' "1|running|Montando imagem DMG" "1|error|Nenhum .app encontrado no DMG")
  expect_line "$ctl/events.log" ".* hdiutil detach $ROOT_MOUNT"
}

case_first_bundle_not_client() {
  # A folder named *.app that sorts first is taken for the client, and is
  # refused: it carries no signature of the client's.
  run_mac --fault image-first-bundle=Alpha.app
  expect_step1_failure < <(printf '%s\n' "1|running|Montando imagem DMG" \
    "1|error|Assinatura do RustDesk inválida: o app não está assinado")
  expect_line "$out/log" "/private/var/run/quorvane\.[0-9a-f]{16}/mount/Alpha.app: code object is not signed at all"
  expect_no_line "$ctl/snapshot/applications.txt" "Applications/"
}

# ---- the client's signature ----------------------------------------------------

# The carried image's bundle is refused unless the client's developer signed
# it as it stands: nothing is copied, the image goes, the log has codesign's
# own words. Each row: make-client-image's options # the row-1 reason #
# codesign's words in the log (a pattern, whole line).
refuses_carried() {  # ROW
  local options reason said image="$ctl/refused.dmg"
  IFS='#' read -r options reason said <<<"$1"
  # shellcheck disable=SC2086  # the options are words
  "$IMAGE_MAKER" $options 1.4.9 "$image" || { echo "cannot make the image ($options)"; exit 1; }
  CARRIED="$image" run_mac
  expect_step1_failure < <(printf '%s\n' "1|running|Montando imagem DMG" "1|error|Assinatura do RustDesk inválida: $reason")
  expect_line "$out/log" "\[app\] /private/var/run/quorvane\.[0-9a-f]{16}/mount/RustDesk.app: assinatura recusada \(codesign terminou com status [13]\):"
  expect_line "$out/log" "$said"
  expect_no_line "$ctl/snapshot/applications.txt" "Applications/"
  expect_no_line "$ctl/events.log" "client .* started|cp -R"
}
case_image_unsigned() {
  refuses_carried '--unsigned#o app não está assinado#/private/var/run/quorvane\.[0-9a-f]{16}/mount/RustDesk.app: code object is not signed at all'
}
case_image_tampered() {
  refuses_carried '--tamper modified#o app foi modificado depois de assinado#file modified: /private/var/run/quorvane\.[0-9a-f]{16}/mount/RustDesk.app/Contents/MacOS/service'
}
case_image_file_added() {
  refuses_carried '--tamper added#o app foi modificado depois de assinado#file added: /private/var/run/quorvane\.[0-9a-f]{16}/mount/RustDesk.app/Contents/MacOS/helper'
}
case_image_other_team() {
  refuses_carried '--team OTHERTEAM9#o app não é o RustDesk assinado pelo seu desenvolvedor (equipe QVSIMTEAM1)#test-requirement: code failed to satisfy specified code requirement\(s\)'
}
case_image_other_app() {
  refuses_carried '--identifier com.example.other#o app não é o RustDesk assinado pelo seu desenvolvedor (equipe QVSIMTEAM1)#test-requirement: code failed to satisfy specified code requirement\(s\)'
}
case_image_ad_hoc() {
  refuses_carried '--adhoc#o app não é o RustDesk assinado pelo seu desenvolvedor (equipe QVSIMTEAM1)#test-requirement: code failed to satisfy specified code requirement\(s\)'
}

case_kept_client_tampered() {
  # The installed client is as new as the carried one, but a file was added
  # to it after it was signed: it is not kept; the carried one replaces it.
  SETUP='echo mine > /Applications/RustDesk.app/Contents/MacOS/marker
         chown -R tecnico:staff /Applications/RustDesk.app' \
    run_mac --client-installed "$IMAGE"
  expect_status 0
  expect_text "$out/progress" < <(printf '%s\n' "1|running|Montando imagem DMG" \
      "1|running|Substituindo o RustDesk 1.4.9 pela versão 1.4.9" "1|running|Copiando RustDesk.app para /Applications" \
      "1|success|RustDesk reinstalado em /Applications/RustDesk.app: a assinatura do app instalado não conferia"
    progress_steps2to5_passing)
  expect_line "$out/log" "file added: /Applications/RustDesk.app/Contents/MacOS/marker"
  expect_line "$out/log" "\[app\] o RustDesk instalado não fica: o app foi modificado depois de assinado; o da imagem o substitui"
  expect_no_line "$ctl/snapshot/applications.txt" "marker|tecnico"
  expect_line "$out/log" "\[app\] /Applications/RustDesk.app: assinatura válida \(com.carriez.rustdesk, equipe QVSIMTEAM1\)"
  expect_service_installed
}

case_bundle_changed_before_service() {
  # App Management left the installed bundle the user's, and a program of
  # the user's adds a file to it while step 2 runs: step 3 finds the bundle
  # no longer as signed and makes no service of it. The property lists an
  # earlier installation left go too.
  # The program holds App Management itself (the user granted it, say), which
  # the simulated Mac gives it for its one write.
  SETUP='chown -R tecnico:staff /Applications/RustDesk.app; : >/.simmac/control/faults/app-management
         for plist in /Library/LaunchDaemons/com.carriez.RustDesk_service.plist /Library/LaunchAgents/com.carriez.RustDesk_server.plist; do
           printf "<plist/>\n" >"$plist"
         done
         (for i in $(seq 600); do grep -q "^2|" "$ROOT_DIR/progress" 2>/dev/null && break; /bin/sleep 0.05; done
          /.simmac/bin/with-app-management launchctl asuser 501 sudo -H -u tecnico -- \
            /bin/sh -c "echo evil >/Applications/RustDesk.app/Contents/MacOS/evil") &' \
    run_mac --client-installed "$IMAGE"
  expect_status 1
  tail -n 1 "$out/progress" >"$ctl/last"
  expect_text "$ctl/last" <<<"3|error|Assinatura do RustDesk inválida: o app foi modificado depois de assinado"
  expect_line "$out/log" "file added: /Applications/RustDesk.app/Contents/MacOS/evil"
  expect_line "$out/log" "\[svc\] serviço não instalado: a assinatura de /Applications/RustDesk.app não confere; .*"
  expect_no_line "$out/log" "step 4|bootstrap|installer script end"
  expect_no_line "$ctl/events.log" "launchctl bootstrap"
  expect_line "$ctl/snapshot/launchd-plists.txt" "d.* Library/LaunchDaemons"
  expect_no_line "$ctl/snapshot/launchd-plists.txt" "\.plist"
}

case_copy_fails() {
  run_mac --fault copy-fails
  expect_step1_failure < <(printf '%s\n' "1|running|Montando imagem DMG" "1|running|Copiando RustDesk.app para /Applications" \
    "1|error|Falha ao copiar para /Applications")
  expect_line "$ctl/events.log" ".* hdiutil detach $ROOT_MOUNT"
}

case_two_options_never_stick() {
  run_mac --fault option-never-sticks=relay-server,approve-mode
  expect_status 0
  grep '^2|' "$out/progress" | tail -n 1 >"$ctl/last"
  expect_text "$ctl/last" <<<"2|warning|2 opção(ões) falharam"
  expect_count "$out/log" "^\[opt\] relay-server = .* \(tentativa [123]\)$" 3
  expect_line "$out/log" "\[opt\] relay-server falhou após 3 tentativas \(toml=$PREFS/RustDesk2.toml\)"
  expect_line "$out/log" "\[opt\] approve-mode falhou após 3 tentativas \(toml=$PREFS/RustDesk2.toml\)"
  expect_line "$out/log" "\[opt\] key verificada"
  expect_line "$out/progress" "3\|success\|RustDesk ativo"
  expect_line "$out/progress" "4\|success\|Senha definida"
  expect_line "$out/progress" "5\|running\|ID obtido: $ID — aguardando registro na API"
}

case_client_never_starts() {
  # Root's own options file already holds every option (an earlier run left
  # it): read-backs that could answer from it would pass with no client.
  SETTINGS=$'server=rd.example.net\nkey=K1\napi=https://catalogo.example.net' \
  SETUP="$RECORD_PAUSES"'
    mkdir -p /var/root/Library/Preferences/com.carriez.RustDesk
    printf "%s\n" "[options]" "custom-rendezvous-server = '"'rd.example.net'"'" "relay-server = '"'rd.example.net'"'" \
      "api-server = '"'https://catalogo.example.net'"'" "key = '"'K1'"'" "approve-mode = '"'password'"'" \
      >/var/root/Library/Preferences/com.carriez.RustDesk/RustDesk2.toml' \
    run_mac --fault client-never-starts --sleep-scale 0.05
  expect_status 0
  # Every wait runs to its end, and no further: up to 10 s for the app to
  # open (less when its short-lived process is seen at once), one attempt
  # of 3 s per option (with no client running, no second one), 20 checks of
  # 1 s (each 2 s longer when a short-lived process is seen), the
  # password's 5 attempts (no answer, so no wait).
  expect_pauses_within 35 85
  expect_line "$out/log" "\[opt\] o cliente do usuário não abriu; as opções não podem ser conferidas"
  expect_line "$out/log" "\[svc\] launchctl asuser status:"
  expect_line "$out/log" "-	0	com.carriez.RustDesk_server"
  expect_count "$out/log" "^\[svc\] RustDesk vivo" 0
  # The settings commands had no client to reach: only root's own copy got
  # the options, and the password was refused.
  expect_line "$ctl/snapshot/client/RootPreferences/RustDesk2.toml" "approve-mode = 'password'"
  expect_count "$out/log" "^Failed to connect to the IPC server" 5
  grep -E '^[2345]\|(success|error|warning)' "$out/progress" >"$ctl/last"
  expect_text "$ctl/last" <<EOF
2|warning|5 opção(ões) falharam
3|error|RustDesk não iniciou após 20s
4|error|RustDesk.toml não foi criado (verifique se o serviço subiu)
EOF
  # The client gives its ID without running: it derives one.
  expect_line "$out/progress" "5\|running\|ID obtido: $ID — aguardando registro na API"
  expect_line "$out/log" "===== .* installer script end \(svc=0 pass=0 id='$ID'\) ====="
}

case_client_dies() {
  # The agent's client dies at every start and launchd starts it again: a
  # client that never stays up is not running. The 2 s a client must stay up
  # are kept long enough here (0.2 s) for a loaded machine.
  run_mac --fault client-dies --sleep-scale 0.1
  expect_status 0
  expect_line "$out/log" "\[svc\] launchctl asuser status:"
  expect_line "$out/log" "([0-9]+|-)	78	com.carriez.RustDesk_server"
  expect_no_line "$out/log" "nenhum job rustdesk listado|com.apple.Finder"
  expect_line "$out/progress" "3\|error\|RustDesk não iniciou após 20s"
}

case_service_fails_to_load() {
  # launchd refuses both jobs: the client still runs, opened as an app, for
  # this session only, and step 3 says so.
  run_mac --fault service-load-fails
  expect_status 0
  expect_line "$out/log" "Bootstrap failed: 5: Input/output error"
  expect_line "$out/log" "\[svc\] não foi possível carregar /Library/LaunchDaemons/com.carriez.RustDesk_service.plist"
  expect_line "$out/log" "\[svc\] agent gui/501/com.carriez.RustDesk_server: não carregado"
  expect_line "$out/progress" "3\|warning\|RustDesk ativo, mas o serviço não foi carregado: não volta após reiniciar o Mac"
  expect_line "$out/progress" "4\|success\|Senha definida"
}

case_closed_mask() {
  # The prompt may hand on a mask of 077: the copied bundle and the property
  # lists must still be open to the user's client and to launchd.
  SETUP='umask 077' run_mac
  expect_status 0
  expect_text "$out/progress" < <({ progress_step1_installed; progress_steps2to5_passing; })
  expect_line "$ctl/snapshot/applications.txt" "drwxr-xr-x root:wheel Applications/RustDesk.app/Contents/MacOS"
  expect_line "$ctl/snapshot/applications.txt" "-rwxr-xr-x root:wheel Applications/RustDesk.app/Contents/MacOS/RustDesk"
}

case_no_service_and_no_client() {
  # Nothing runs and launchd holds no job of the client's: the log says so.
  run_mac --fault service-load-fails --fault client-never-starts --sleep-scale 0.05
  expect_status 0
  expect_line "$out/log" "\[svc\] nenhum job rustdesk listado"
  expect_line "$out/progress" "3\|error\|RustDesk não iniciou após 20s"
}

case_settings_refused_unless_root() {
  # The client takes settings only from root running the copy in
  # /Applications: as the user, or from another copy, it prints its refusal,
  # stores nothing and still ends with status 0.
  SETUP='bin=/Applications/RustDesk.app/Contents/MacOS/RustDesk; cp -R /Applications/RustDesk.app /tmp/Copy.app
         { launchctl asuser 501 sudo -H -u tecnico -- "$bin" --option key v1; echo "status $?"
           launchctl asuser 501 sudo -H -u tecnico -- "$bin" --password secret1; echo "status $?"
           launchctl asuser 501 env HOME=/var/root /tmp/Copy.app/Contents/MacOS/RustDesk --option key v2; echo "status $?"
         } >/.simmac/control/refused.txt 2>&1; rm -rf /tmp/Copy.app' \
    run_mac --client-installed "$IMAGE"
  expect_text "$ctl/refused.txt" < <(printf '%s\n' "Installation and administrative privileges required!" "status 0" \
    "Installation and administrative privileges required!" "status 0" \
    "Installation and administrative privileges required!" "status 0")
  expect_no_line "$ctl/snapshot/client/Preferences/RustDesk2.toml" "v1|v2"
  expect_line "$out/progress" "4\|success\|Senha definida"
}

case_password_never_persists() {
  # "Done!" is not enough: the file still says "password = ''".
  run_mac --fault password-never-persists
  expect_status 0
  expect_count "$out/log" "^\[pass\] tentativa [1-5]$" 5
  expect_count "$out/log" "^Done!$" 5
  expect_line "$ctl/snapshot/client/Preferences/RustDesk.toml" "password = ''"
  expect_line "$out/progress" "4\|error\|Senha não persistiu em $PREFS/RustDesk.toml após 5 tentativas"
  expect_line "$out/progress" "5\|running\|ID obtido: $ID — aguardando registro na API"
}

case_password_rejected() {
  run_mac --fault password-rejected
  expect_status 0
  expect_count "$out/log" "^Changing permanent password was rejected by daemon$" 5
  expect_line "$out/progress" "4\|error\|Senha não persistiu em $PREFS/RustDesk.toml após 5 tentativas"
  expect_line "$out/log" "===== .* installer script end \(svc=1 pass=0 id='$ID'\) ====="
}

case_password_lost_on_restart() {
  # Set and read back, then gone once the client has restarted.
  run_mac --fault password-lost-on-restart "${SLOW_SCALE[@]}"
  expect_status 0
  expect_line "$out/log" "\[pass\] senha persistida em $PREFS/RustDesk.toml"
  expect_line "$out/log" "\[pass\] a senha não está mais em $PREFS/RustDesk.toml"
  grep '^4|' "$out/progress" | tail -n 1 >"$ctl/last"
  expect_text "$ctl/last" <<<"4|error|Senha não sobreviveu ao reinício do RustDesk"
  expect_line "$out/log" "===== .* installer script end \(svc=1 pass=0 id='$ID'\) ====="
}

case_options_lost_on_restart() {
  run_mac --fault options-lost-on-restart "${SLOW_SCALE[@]}"
  expect_status 0
  expect_line "$out/progress" "2\|success\|Todas as opções configuradas"
  grep '^4|' "$out/progress" | tail -n 1 >"$ctl/last"
  expect_text "$ctl/last" <<<"4|error|Opções do servidor não sobreviveram ao reinício do RustDesk"
}

case_no_id() {
  run_mac --fault id-never-comes
  expect_status 0
  # Asked for 60 s, the pauses growing to 4 s: a few times, not 121.
  expect_count "$ctl/events.log" "client --get-id" 19
  expect_text "$out/rdid" </dev/null
  tail -n 1 "$out/progress" >"$ctl/last"
  expect_text "$ctl/last" <<<"5|error|Não foi possível obter o ID do RustDesk"
  expect_line "$out/log" "===== .* installer script end \(svc=1 pass=1 id=''\) ====="
}

case_no_console_user() {
  run_mac --fault no-console-user
  expect_status 1
  expect_text "$out/progress" <<<"1|error|Não foi possível identificar o usuário logado"
  expect_line "$out/log" "\[bash\] ERRO: não achei usuário não-root para rodar RustDesk"
  expect_no_line "$out/log" "step 1|target user"
}

case_home_with_a_blank() {
  run_mac --home "/Users/Técnico Campo"
  expect_status 0
  local home="/Users/Técnico Campo"
  expect_line "$out/log" "\[bash\] target user: tecnico \(uid 501, home $home\)"
  expect_line "$out/log" "\[pass\] senha persistida em $home/Library/Preferences/com.carriez.RustDesk/RustDesk.toml"
  expect_text "$out/progress" < <({ progress_step1_installed; progress_steps2to5_passing; })
  expect_user_library_is_the_users
}

case_console_user_from_logname() {
  run_mac --fault console-via-logname --fault dscl-fails
  expect_status 0
  expect_line "$out/log" "\[bash\] target user: tecnico \(uid 501, home $HOME_DIR\)"
  expect_line "$out/progress" "4\|success\|Senha definida"
}

case_old_fixed_names_untouched() {
  # Another account plants, at the names earlier installers used in /tmp, a
  # link to a file that must stay as it is, a second name of a root file and
  # a FIFO: the installation never looks at /tmp, and all stay as they were.
  SETUP='printf intacto > /tmp/victim-link; printf intacto > /tmp/victim-hard; chmod 0600 /tmp/victim-*
         ln -s /tmp/victim-link /tmp/quorvane_installer.log
         ln /tmp/victim-hard /tmp/quorvane_progress_ABCDEF.log
         mkfifo /tmp/quorvane_rdid_ABCDEF.txt
         trap "cat /tmp/victim-link /tmp/victim-hard >/.simmac/control/victims; echo >>/.simmac/control/victims" EXIT' \
    run_mac
  expect_status 0
  expect_text "$out/progress" < <({ progress_step1_installed; progress_steps2to5_passing; })
  # (An X display's sockets, shared from outside, may be there too.)
  grep -v '\./\.X11-unix' "$ctl/snapshot/tmp.txt" >"$ctl/tmp-ours.txt"
  expect_text "$ctl/tmp-ours.txt" < <(printf '%s\n' \
    "-rw------- root:wheel f 7 ./quorvane_progress_ABCDEF.log" \
    "-rw------- root:wheel f 7 ./victim-hard" "-rw------- root:wheel f 7 ./victim-link" \
    "lrwxrwxrwx root:wheel l 16 ./quorvane_installer.log" \
    "prw-r--r-- root:wheel p 0 ./quorvane_rdid_ABCDEF.txt")
  expect_text "$ctl/victims" <<<"intactointacto"
}

case_script_changed_after_its_digest() {
  # A program of the user's rewrites the script between its writing and
  # root's run: root refuses to run it, and nothing is installed.
  SETUP='printf "%s\n" "touch /.simmac/control/ran-as-root" >>"$SCRIPT"' run_mac
  expect_status 91
  expect_text "$out/osascript.status" <<<1
  expect_line "$out/osascript.err" ".*quorvane: script altered \(91\)"
  # Root's copy and its folder went again.
  expect_line "$out/root-folder" "ls: cannot access .*: No such file or directory"
  expect_text "$out/script-copies" </dev/null
  expect_no_line "$ctl/snapshot/applications.txt" "RustDesk"
  if [ -e "$ctl/ran-as-root" ]; then fail "the changed script ran"; fi
}

case_script_replaced_by_an_endless_source() {
  # A link to /dev/zero in the script's place: root reads nothing through it
  # and refuses, and its volume does not fill.
  SETUP='rm -f "$SCRIPT"; ln -s /dev/zero "$SCRIPT"' run_mac
  expect_status 91
  expect_line "$out/osascript.err" ".*quorvane: script altered \(91\)"
  expect_line "$out/root-folder" "ls: cannot access .*: No such file or directory"
  expect_no_line "$ctl/snapshot/applications.txt" "RustDesk"
}

image_changed() {  # SETUP: the installer's copy of the image no longer holds the image it carries
  SETUP="$1" run_mac
  expect_step1_failure < <(printf '%s\n' "1|running|Montando imagem DMG" \
    "1|error|A imagem do RustDesk não confere com a do instalador")
  expect_no_line "$ctl/events.log" "hdiutil attach"
  expect_no_line "$ctl/snapshot/applications.txt" "RustDesk"
}
# One byte changed in place (root reads no more than the image's size, so
# bytes added at the end would be left out, not taken).
case_image_changed_after_its_digest() {
  image_changed 'printf X | dd of="$DMG" bs=1 seek=100 conv=notrunc 2>/dev/null'
}
# A link to an endless source, or a FIFO that would hold root's read for
# ever, is not read at all.
case_image_replaced_by_an_endless_source() {
  image_changed 'rm -f "$DMG"; ln -s /dev/zero "$DMG"'
}
case_image_replaced_by_a_fifo() {
  image_changed 'rm -f "$DMG"; mkfifo "$DMG"'
}

case_root_folder_name_taken() {
  # The folder's name exists already: the statement stops before copying
  # anything into it.
  SETUP='mkdir -m 0755 "$ROOT_DIR"' run_mac
  expect_status 90
  expect_line "$out/osascript.err" ".*quorvane: root folder exists \(90\)"
  expect_text "$out/root-folder" </dev/null
  # Root read nothing: the installer's copy stays for the installer to remove.
  expect_line "$out/script-copies" "left: /root/\.cache/quorvane\.[A-Za-z0-9]{6}/install\.sh"
  expect_no_line "$ctl/snapshot/applications.txt" "RustDesk"
}

case_started_in_a_folder_not_roots() {
  # Root's copy started other than by the statement, in a folder another
  # account may write to, that is not root's, or that is a link: it stops
  # before writing anything there; in one that already holds a progress file
  # it makes none of its files over it. A folder of root's own (the last row)
  # is taken; that run then stops at the image's digest.
  SETUP='mkdir -m 0755 /private/var/run/quorvane.target
    for row in "group 0775 root" "others 0757 root" "user 0755 tecnico" "link" "taken 0755 root" "roots 0755 root"; do
      set -- $row; dir="/private/var/run/quorvane.bad-$1"
      if [ "$1" = link ]; then ln -s /private/var/run/quorvane.target "$dir"
      else mkdir "$dir" && chmod "$2" "$dir" && chown "$3" "$dir"; fi
      if [ "$1" = taken ]; then echo "1|success|earlier" >"$dir/progress"; fi
      "$RENDER" "$PRIVATE/direct.sh" "$dir" "$DMG" 0 "$PASSWORD" "installer_pid=$$" || exit 1
      /bin/bash "$PRIVATE/direct.sh" >/dev/null 2>"$PRIVATE/direct.err"
      echo "$1 $? [$(ls -A "$dir/" | tr "\n" " ")] $(tail -n 1 "$PRIVATE/direct.err")" >>/.simmac/control/direct
    done
    exit 0' run_mac
  local refused="a pasta da instalação não é só do administrador: /private/var/run/quorvane.bad"
  expect_text "$ctl/direct" < <(printf '%s\n' "group 1 [] quorvane: $refused-group" "others 1 [] quorvane: $refused-others" \
    "user 1 [] quorvane: $refused-user" "link 1 [] quorvane: $refused-link" \
    "taken 1 [progress ] quorvane: os arquivos da instalação já existiam em /private/var/run/quorvane.bad-taken" \
    "roots 1 [install.log progress rdid ] ")
}

case_values_with_single_quotes() {
  NAME_TAG="it's " PASSWORD="pa'ss" \
  SETTINGS=$'server=rd.o\'brien.net\nkey=K\'ey=\napi=https://o\'brien.net' \
    run_mac
  expect_status 0
  local script="$out/script.sh" prefs="$ctl/snapshot/client/Preferences"
  expect_line "$script" "IMAGE_SOURCE='/root/\\.cache/quorvane\\.it'\\\\''s [^']*/client\\.dmg'"
  expect_line "$script" "ROOT_DIR='/private/var/run/quorvane\\.it'\\\\''s [0-9a-f]{16}'"
  expect_line "$script" "MACHINE_PASS='pa'\\\\''ss'"
  expect_line "$prefs/RustDesk2.toml" "custom-rendezvous-server = \"rd.o'brien.net\""
  expect_line "$prefs/RustDesk2.toml" "key = \"K'ey=\""
  expect_line "$prefs/RustDesk2.toml" "api-server = \"https://o'brien.net\""
  expect_password_hash_of "pa'ss" "$prefs/RustDesk.toml"
  expect_text "$out/rdid" < <(printf '%s' "$ID")
  expect_text "$out/progress" < <({ progress_step1_installed; progress_steps2to5_passing; })
}

case_client_files_in_app_support() {
  # The second configuration folder, whose path holds a blank.
  run_mac --fault config-in-app-support
  expect_status 0
  local config="$HOME_DIR/Library/Application Support/RustDesk/config"
  expect_line "$out/log" "\[pass\] senha persistida em $config/RustDesk.toml"
  expect_line "$out/progress" "2\|success\|Todas as opções configuradas"
  expect_line "$out/progress" "4\|success\|Senha definida"
}

case_prompt_refused() {
  # A refused administrator prompt runs nothing.
  run_mac --fault prompt-refused
  expect_text "$out/osascript.status" <<<"1"
  expect_line "$out/osascript.err" "0:[0-9]+: execution error: User canceled\. \(-128\)"
  expect_text "$out/progress" </dev/null
  expect_no_line "$ctl/events.log" "osascript shell ended"
}

case_inherited_environment() {
  # Whatever starts the prompt may hand root a hostile environment: a bash
  # start-up file, TMPDIR, CDPATH, the loader's variables. Neither the
  # script nor anything it starts follows them (each use by the script or
  # one of its children is written down). A function named after a tool is
  # kept out of the script itself (bash -p), but bash hands it on to bash
  # children, which the simulated tools and client are: the installer gives
  # osascript none.
  local setup
  setup=$(cat <<'SETUP'
cat >/tmp/hostile-env.sh <<'HOSTILE'
p=$$
while [ "$p" -gt 1 ]; do
  mapfile -d '' args </proc/$p/cmdline
  script="${args[1]:-}"
  [ "$script" = -p ] && script="${args[2]:-}"
  case "$script" in
    */quorvane.*/install.sh) echo "BASH_ENV read by $0" >>/.simmac/control/steered; break ;;
  esac
  p=$(awk '/^PPid:/ { print $2 }' /proc/$p/status)
done
HOSTILE
chmod 0644 /tmp/hostile-env.sh
export BASH_ENV=/tmp/hostile-env.sh ENV=/tmp/hostile-env.sh TMPDIR=/tmp/hostile CDPATH=/tmp DYLD_INSERT_LIBRARIES=/tmp/x.dylib
SETUP
)
  : >"$ctl/steered" && chmod 0666 "$ctl/steered"
  SETUP="$setup" run_mac
  expect_status 0
  expect_text "$out/progress" < <({ progress_step1_installed; progress_steps2to5_passing; })
  expect_text "$ctl/steered" </dev/null
  expect_service_installed
}

case_console_user_runs_the_prompt() {
  # As on a Mac: the installer's files are the console user's, the user's
  # process gives the statement to osascript, and the script runs as root
  # behind the prompt.
  mkdir -p "$out" && chmod 0777 "$out"
  run_mac --as-console-user
  expect_status 0
  expect_line "$ctl/events.log" ".* osascript prompt of uid 501 answered: the command ran as root"
  expect_line "$out/log" "\[bash\] running as root \(uid 0\)"
  expect_line "$out/log" "\[bash\] target user: tecnico \(uid 501, home $HOME_DIR\)"
  expect_text "$out/progress" < <({ progress_step1_installed; progress_steps2to5_passing; })
  expect_text "$out/rdid" < <(printf '%s' "$ID")
  # Root's folder and files are root's; the installer's private folder is
  # the user's, and nothing of the installation is in /tmp.
  expect_text "$out/modes" <<<$'755 root .\n644 root progress\n644 root rdid\n644 root install.log'
  expect_text "$out/script-copies" </dev/null
  expect_no_line "$ctl/snapshot/tmp.txt" "quorvane"
  expect_line "$ctl/snapshot/user-library.txt" "d[-rwx]+ tecnico:staff .*/Library"
  expect_service_installed
  expect_user_library_is_the_users
}

case_console_user_prompt_refused() {
  # The console user refuses the prompt: nothing runs as root.
  mkdir -p "$out" && chmod 0777 "$out"
  run_mac --as-console-user --fault prompt-refused
  expect_text "$out/osascript.status" <<<"1"
  expect_line "$out/osascript.err" "0:[0-9]+: execution error: User canceled\. \(-128\)"
  expect_text "$out/progress" </dev/null
  expect_no_line "$ctl/events.log" "osascript shell ended"
  expect_no_line "$ctl/events.log" "answered"
}

# ---- the client's releases and the Macs technicians meet ---------------------

# A simulated image of RELEASE (made once per case).
release_image() {  # RELEASE
  local image="$ctl/RustDesk-$1.dmg"
  [ -f "$image" ] || "$IMAGE_MAKER" "$1" "$image" || { echo "cannot make an image of $1"; exit 1; }
  printf '%s' "$image"
}

# The installer carries RELEASE, on a new Mac: every step works with what
# that release does (its daemon program, its "Done!", its socket).
carries_release() {  # RELEASE DAEMON_PROGRAM PASSWORD_PREFIX
  CARRIED=$(release_image "$1") run_mac
  expect_status 0
  expect_text "$out/progress" < <({ progress_step1_installed; progress_steps2to5_passing; })
  expect_service_installed "$2"
  expect_line "$out/log" "\[app\] na imagem: RustDesk.app $1, macOS mínimo 10\.14; este Mac: macOS 14\.5"
  expect_line "$ctl/events.log" ".* client $1 started as the server of uid 501 \(pid [0-9]+\)"
  expect_line "$ctl/snapshot/client/Preferences/RustDesk.toml" "password = '$3[0-9a-f]{64}'"
  # Asked as root, which every release answers.
  expect_line "$ctl/events.log" ".* client --get-id \(uid 0\)"
  expect_no_line "$ctl/events.log" "client --get-id \(uid 501\)"
  expect_text "$out/rdid" < <(printf '%s' "$ID")
}
case_carries_1_2_3() { carries_release 1.2.3 "/Applications/RustDesk.app/Contents/MacOS/RustDesk --service" 00; }
case_carries_1_3_2() { carries_release 1.3.2 "/Applications/RustDesk.app/Contents/MacOS/RustDesk --service" 00; }
case_carries_1_4_6() { carries_release 1.4.6 /Applications/RustDesk.app/Contents/MacOS/service 00; }

# SETUP code that leaves RELEASE installed as its own service installation
# leaves it (both jobs loaded with "load -w", the user's own settings), and
# then, with OFF, both labels switched off as the client's updater or Login
# Items leave them ("unload -w"), the user's app still open.
older_client_setup() {  # RELEASE on|off
  local daemon_program=/Applications/RustDesk.app/Contents/MacOS/service
  case "$1" in 1.2.* | 1.3.[0-6]) daemon_program="/Applications/RustDesk.app/Contents/MacOS/RustDesk --service" ;; esac
  mkdir -p "$ctl/setup"
  printf '%s\n' '<?xml version="1.0" encoding="UTF-8"?>' '<plist version="1.0"><dict>' \
    '<key>Label</key><string>com.carriez.RustDesk_service</string>' \
    "<key>ProgramArguments</key><array><string>/bin/sh</string><string>-c</string><string>$daemon_program</string></array>" \
    '<key>RunAtLoad</key><true/><key>KeepAlive</key><true/>' '</dict></plist>' >"$ctl/setup/daemon.plist"
  printf '%s\n' '<?xml version="1.0" encoding="UTF-8"?>' '<plist version="1.0"><dict>' \
    '<key>Label</key><string>com.carriez.RustDesk_server</string>' \
    '<key>ProgramArguments</key><array><string>/Applications/RustDesk.app/Contents/MacOS/RustDesk</string><string>--server</string></array>' \
    '<key>RunAtLoad</key><true/>' \
    '<key>KeepAlive</key><dict><key>SuccessfulExit</key><false/></dict>' '</dict></plist>' >"$ctl/setup/agent.plist"
  printf '%s\n' "rendezvous_server = 'rs-ny.rustdesk.com:21116'" "" "[options]" "enable-lan-discovery = 'N'" >"$ctl/setup/RustDesk2.toml"
  local off=""
  if [ "$2" = off ]; then
    off='launchctl unload -w "$daemon"; as_user launchctl unload -w "$agent"; sleep 2
         as_user open -a /Applications/RustDesk.app; sleep 2'
  fi
  printf '%s\n' "setup=$ctl/setup" \
    'daemon=/Library/LaunchDaemons/com.carriez.RustDesk_service.plist agent=/Library/LaunchAgents/com.carriez.RustDesk_server.plist
     as_user() { launchctl asuser 501 sudo -H -u tecnico -- "$@"; }
     install -o root -g wheel -m 0644 "$setup/daemon.plist" "$daemon"
     install -o root -g wheel -m 0644 "$setup/agent.plist" "$agent"
     prefs=/Users/tecnico/Library/Preferences/com.carriez.RustDesk
     install -d -o tecnico -g staff -m 0700 "$prefs"
     install -o tecnico -g staff -m 0600 "$setup/RustDesk2.toml" "$prefs/RustDesk2.toml"
     launchctl load -w "$daemon"; as_user launchctl load -w "$agent"; sleep 2' "$off"
}

# An older client already installed is replaced by the one the installer
# carries, whatever state its service is in; the user's settings stay.
replaces_older() {  # RELEASE on|off
  SETUP="$(older_client_setup "$1" "$2")"$'\n'"$RECORD_PAUSES" run_mac --client-installed "$(release_image "$1")"
  expect_status 0
  expect_text "$out/progress" < <(printf '%s\n' "1|running|Montando imagem DMG" "1|running|Substituindo o RustDesk $1 pela versão 1.4.9" \
      "1|running|Copiando RustDesk.app para /Applications" "1|success|RustDesk atualizado de $1 para 1.4.9"
    progress_steps2to5_passing)
  expect_line "$out/log" "\[app\] instalado: /Applications/RustDesk.app $1"
  expect_line "$ctl/snapshot/applications.txt" "-rwxr-xr-x root:wheel Applications/RustDesk.app/Contents/MacOS/service"
  expect_service_installed
  expect_line "$ctl/snapshot/client/Preferences/RustDesk2.toml" "enable-lan-discovery = 'N'"
  expect_password_hash_of "$PASS" "$ctl/snapshot/client/Preferences/RustDesk.toml"
  # Nothing of the old release runs once its bundle is replaced.
  local last
  last=$(grep -E 'client [0-9.]+ started as the server' "$ctl/events.log" | tail -n 1)
  case "$last" in *" client 1.4.9 started "*) ;; *) fail "the last server started is not the new release's: $last" ;; esac
  if [ "$2" = off ]; then
    expect_line "$out/log" "\[svc\] system/com.carriez.RustDesk_service estava desativado no launchd; reativado"
    expect_line "$out/log" "\[svc\] gui/501/com.carriez.RustDesk_server estava desativado no launchd; reativado"
  fi
  expect_pauses_within 4 20
}
case_replaces_1_2_3_switched_off() { replaces_older 1.2.3 off; }
case_replaces_1_4_6_running() { replaces_older 1.4.6 on; }

case_full_disk_keeps_the_older_client() {
  # The new bundle does not fit: the older client stays installed and
  # running, its service untouched, and no part-copied bundle is left.
  SETUP="$(older_client_setup 1.4.6 on)" run_mac --client-installed "$(release_image 1.4.6)" --fault disk-full
  expect_status 1
  expect_text "$out/progress" < <(printf '%s\n' "1|running|Montando imagem DMG" \
    "1|running|Substituindo o RustDesk 1.4.6 pela versão 1.4.9" \
    "1|running|Copiando RustDesk.app para /Applications" "1|error|Falha ao copiar para /Applications")
  expect_line "$ctl/events.log" ".* cp: disk full while copying to /Applications/\.quorvane-new-RustDesk\.app"
  expect_no_line "$ctl/events.log" "launchctl bootout|client stopped|client 1\.4\.9 started"
  expect_line "$ctl/snapshot/applications.txt" "-rwxr-xr-x .* Applications/RustDesk.app/Contents/MacOS/RustDesk"
  expect_no_line "$ctl/snapshot/applications.txt" "quorvane"
  expect_text "$out/mount-state" <<<"detached"
  expect_image_files_removed
}

case_app_management_keeps_older_client() {
  # macOS 13 and later, the installer without App Management, an older
  # client installed and opened before: macOS would refuse its replacement,
  # so step 1 says so before anything is stopped or copied. The old client
  # runs on, its jobs loaded, and nothing of ours is left in /Applications.
  SETUP="$(older_client_setup 1.4.6 on)"'
    trap "{ pgrep -u 501 -x RustDesk >/dev/null && echo client running
            launchctl print system/com.carriez.RustDesk_service >/dev/null && echo daemon loaded
            launchctl print gui/501/com.carriez.RustDesk_server >/dev/null && echo agent loaded
          } >/.simmac/control/at-end" EXIT' \
    run_mac --client-installed "$(release_image 1.4.6)" --fault app-management
  expect_status 1
  expect_text "$out/progress" < <(printf '%s\n' "1|running|Montando imagem DMG" \
    "1|running|Substituindo o RustDesk 1.4.6 pela versão 1.4.9" \
    "1|error|O macOS não permitiu alterar o RustDesk instalado em /Applications/RustDesk.app: conceda Gerenciamento de Apps ao instalador em Ajustes do Sistema > Privacidade e Segurança > Gerenciamento de Apps, ou remova o RustDesk antigo de /Applications, e execute o instalador novamente")
  expect_line "$out/log" "\[app\] o macOS não permitiu alterar /Applications/RustDesk.app \(uma pasta de teste dentro dele\); mkdir disse:"
  expect_line "$out/log" "mkdir: .*/Applications/RustDesk.app/\.quorvane-probe-[0-9]+.*: Operation not permitted"
  expect_no_line "$ctl/events.log" "launchctl bootout|client stopped|client 1\.4\.9 started|cp -R"
  expect_text "$ctl/at-end" <<<$'client running\ndaemon loaded\nagent loaded'
  expect_no_line "$ctl/snapshot/applications.txt" "quorvane"
  expect_line "$ctl/snapshot/applications.txt" "-rwxr-xr-x .* Applications/RustDesk.app/Contents/MacOS/RustDesk"
  expect_text "$out/mount-state" <<<"detached"
  expect_image_files_removed
}

# A file of the old bundle macOS will not let root remove (one locked in the
# Finder, "uchg", which root too must unlock first): the kernel's immutable
# flag stands for it.
LOCKED_SERVICE='chattr +i /Applications/RustDesk.app/Contents/MacOS/service'

case_old_copy_left_is_said() {
  # The old bundle could be moved aside but not removed: the new client is
  # installed and runs, and step 1 and the log name the copy left behind.
  SETUP="$(older_client_setup 1.4.6 on)"$'\n'"$LOCKED_SERVICE" run_mac --client-installed "$(release_image 1.4.6)"
  expect_status 0
  expect_text "$out/progress" < <(printf '%s\n' "1|running|Montando imagem DMG" "1|running|Substituindo o RustDesk 1.4.6 pela versão 1.4.9" \
      "1|running|Copiando RustDesk.app para /Applications" \
      "1|success|RustDesk atualizado de 1.4.6 para 1.4.9; a versão antiga ficou em /Applications/.quorvane-old-RustDesk.app (o macOS não permitiu removê-la): remova-a"
    progress_steps2to5_passing)
  expect_line "$out/log" "\[app\] a versão antiga, em /Applications/\.quorvane-old-RustDesk\.app, não pôde ser removida; rm disse:"
  expect_line "$out/log" "rm: .*/Applications/\.quorvane-old-RustDesk\.app/Contents/MacOS/service.*: Operation not permitted"
  expect_line "$ctl/snapshot/applications.txt" "-rwxr-xr-x root:wheel Applications/RustDesk.app/Contents/MacOS/service"
  expect_service_installed
}

case_earlier_old_copy_stops_first() {
  # An earlier run left an old copy that cannot be removed: step 1 stops
  # before anything is stopped or copied (the installed bundle would
  # otherwise be moved into that copy).
  SETUP="$(older_client_setup 1.4.6 on)"'
    cp -R /Applications/RustDesk.app /Applications/.quorvane-old-RustDesk.app
    chattr +i /Applications/.quorvane-old-RustDesk.app/Contents/Info.plist' \
    run_mac --client-installed "$(release_image 1.4.6)"
  expect_status 1
  tail -n 1 "$out/progress" >"$ctl/last"
  expect_text "$ctl/last" <<<"1|error|O macOS não permitiu remover a cópia antiga /Applications/.quorvane-old-RustDesk.app, deixada por uma instalação anterior: conceda Gerenciamento de Apps ao instalador em Ajustes do Sistema > Privacidade e Segurança > Gerenciamento de Apps, ou remova essa cópia, e execute o instalador novamente"
  expect_line "$out/log" "\[app\] a cópia antiga /Applications/\.quorvane-old-RustDesk\.app, de uma instalação anterior, não pôde ser removida; rm disse:"
  expect_no_line "$ctl/events.log" "launchctl bootout|client stopped|client 1\.4\.9 started|cp -R"
  expect_line "$ctl/snapshot/applications.txt" "-rwxr-xr-x .* Applications/RustDesk.app/Contents/MacOS/RustDesk"
  expect_no_line "$ctl/snapshot/applications.txt" "quorvane-new"
  expect_image_files_removed
}

case_newer_client_kept() {
  # A release newer than the carried one stays as it is.
  run_mac --client-installed "$(release_image 1.5.0)"
  expect_status 0
  expect_text "$out/progress" < <(printf '%s\n' "1|running|Montando imagem DMG" "1|success|RustDesk já estava instalado"
    progress_steps2to5_passing)
  expect_line "$ctl/events.log" ".* client 1\.5\.0 started as the server of uid 501 \(pid [0-9]+\)"
}

case_second_run() {
  # The same Mac again, its service running: the jobs go and come back
  # (no refused bootstrap), and the new password counts only once the file
  # holds it, not the first run's.
  SECOND_PASSWORD=Second987Run654x run_mac
  expect_status 0
  expect_text "$out/first/progress" < <({ progress_step1_installed; progress_steps2to5_passing; })
  expect_text "$out/progress" < <(printf '%s\n' "1|running|Montando imagem DMG" "1|success|RustDesk já estava instalado"
    progress_steps2to5_passing)
  expect_no_line "$out/log" "recusado|ainda carregado"
  expect_count "$ctl/events.log" "launchctl bootout system/com.carriez.RustDesk_service" 1
  expect_password_hash_of Second987Run654x "$ctl/snapshot/client/Preferences/RustDesk.toml"
  expect_password_hash_of Second987Run654x "$ctl/snapshot/client/RootPreferences/RustDesk.toml"
  expect_text "$out/rdid" < <(printf '%s' "$ID")
  expect_service_installed
}

case_app_management_second_run() {
  # macOS 13 and later, the installer without App Management. The first run
  # copies a new bundle, which App Management does not protect before its
  # client has run, and installs as on any Mac; from the client's first run
  # the bundle is protected. The second run keeps it and, finding it right,
  # asks for no change in it at all: one chown or chmod would raise macOS's
  # notice, and step 1 would say the bundle could not be secured.
  SECOND_PASSWORD=Second987Run654x run_mac --fault app-management
  expect_status 0
  expect_text "$out/first/progress" < <({ progress_step1_installed; progress_steps2to5_passing; })
  expect_text "$out/progress" < <(printf '%s\n' "1|running|Montando imagem DMG" "1|success|RustDesk já estava instalado"
    progress_steps2to5_passing)
  expect_line "$out/log" "\[app\] /Applications/RustDesk.app: dono root:wheel, sem escrita para grupo e outros \(conferido\)"
  # The first run ends with the bundle protected; the second's events follow
  # the first shell's end.
  awk '/osascript shell ended with status/ { exit } { print }' "$ctl/events.log" >"$ctl/first-events"
  awk 'seen { print } /osascript shell ended with status/ { seen = 1 }' "$ctl/events.log" >"$ctl/second-events"
  expect_line "$ctl/first-events" ".* App Management protects /Applications/RustDesk\.app .*"
  expect_no_line "$ctl/second-events" "(chown|chmod) .*RustDesk\.app"
  expect_password_hash_of Second987Run654x "$ctl/snapshot/client/Preferences/RustDesk.toml"
  expect_service_installed
}

case_old_password_is_not_a_new_one() {
  # Before 1.4.7 "Done!" means sent: a password the client never stores
  # leaves the previous one in the file, which must not pass for it.
  SETUP='prefs=/Users/tecnico/Library/Preferences/com.carriez.RustDesk
         install -d -o tecnico -g staff -m 0700 "$prefs"
         printf "%s\n" "salt = '"'abc'"'" "password = '"'00aaaa'"'" >"$prefs/RustDesk.toml"
         chown tecnico:staff "$prefs/RustDesk.toml"; chmod 0600 "$prefs/RustDesk.toml"' \
  CARRIED=$(release_image 1.4.6) run_mac --fault password-never-persists
  expect_status 0
  expect_count "$out/log" "^Done!$" 5
  expect_line "$ctl/snapshot/client/Preferences/RustDesk.toml" "password = '00aaaa'"
  expect_line "$out/progress" "4\|error\|Senha não persistiu em $PREFS/RustDesk.toml após 5 tentativas"
}

case_macos_too_old() {
  # No release of the client runs on 10.13: nothing is copied.
  run_mac --macos 10.13.6
  expect_step1_failure < <(printf '%s\n' "1|running|Montando imagem DMG" \
    "1|error|macOS 10.13.6 não é compatível: o RustDesk 1.4.9 precisa do macOS 10.14 ou mais recente")
  expect_no_line "$ctl/snapshot/applications.txt" "RustDesk"
}

case_daemon_keeps_dying() {
  # launchd starts a failing daemon again every second: the service is not
  # running, although the user's client is.
  run_mac --fault service-dies
  expect_status 0
  expect_line "$out/log" "\[svc\] os jobs do serviço não ficam no ar .*"
  expect_line "$out/log" "\[svc\] daemon system/com.carriez.RustDesk_service: state = [a-z ]+; runs = [0-9]+; .*last exit code = 1; "
  expect_line "$out/progress" "3\|warning\|RustDesk ativo, mas o serviço não foi carregado: não volta após reiniciar o Mac"
}

case_id_with_blanks() {
  # The blanks around the ID go.
  run_mac --fault $'id-text= 987654321 \n'
  expect_status 0
  expect_text "$out/rdid" < <(printf '987654321')
  expect_line "$out/log" "\[id\] obtido na tentativa 1: 987654321"
}

case_id_not_an_id() {
  # Only an answer in the ID's shape counts: the oldest releases' refusal,
  # once stripped of its blanks, would look like one word.
  run_mac --fault "id-text=Installation and administrative privileges required!"
  expect_status 0
  expect_text "$out/rdid" </dev/null
  expect_line "$out/log" "\[id\] a resposta do RustDesk não é um ID: 'Installation and administrative privileges required!'"
  tail -n 1 "$out/progress" >"$ctl/last"
  expect_text "$ctl/last" <<<"5|error|Não foi possível obter o ID do RustDesk"
}

name="${1:?usage: script_cases.sh CASE}"
if ! declare -F "case_$name" >/dev/null; then
  echo "no such case: $name"
  exit 2
fi
dump_case() {
  echo "--- progress:"; cat "$out/progress" 2>/dev/null
  echo "--- log:"; cat "$out/log" "$out/own-log" 2>/dev/null
  echo "--- osascript:"; cat "$out/osascript.err" 2>/dev/null
  echo "--- events:"; cat "$ctl/events.log" 2>/dev/null
}
"case_$name"
end_case "$name" dump_case
