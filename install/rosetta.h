#pragma once
// Whether this process runs translated by Rosetta: the Intel slice of the
// installer started on a Mac with Apple silicon ("Abrir com o Rosetta" ticked
// in Obter Informações). It would install the client's Intel build there.

namespace quorvane {

// macOS: the kernel's sysctl.proc_translated (1 translated, 0 native; a Mac
// without Rosetta, Intel or before macOS 11, does not know the name). Any
// failure to ask reads as native. Elsewhere: never translated.
bool runsTranslated();

}  // namespace quorvane
