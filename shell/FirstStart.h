// What an installation leaves for each user, put in place at the user's first start.
//
// A package installs the program folder read-only for every user; the Windows installer would also
// have left per-user state behind. Before anything reads it, the program puts that state in the
// user's folders when it is missing, and never changes what exists:
//   - the settings file "Config\ZEVA-MOLT.ini" under the roaming application-data folder, a copy
//     of the one beside the program (so that the options window can save);
//   - the offline user-service page "ZEVA\Data\service.html" there, from "config\service.html";
//   - the spare token-driver copies "ZEVA\Driver\<vendor>\" there, which the diagnosis' driver
//     repairs copy from;
//   - the values "Version" (the program's version) and "Path" (the program file) of HKLM
//     "SOFTWARE\ZEVA\App\ZEVA-MOLT";
//   - the key providers of the token types whose libraries sit in the program folder;
//   - with the settings file just copied and its AutoRun on, the auto-run value (and with it the
//     XDG autostart entry), as the options window writes it.
// Each step is on its own: one that fails leaves the others done. Two first starts at once both
// find the same result.
#pragma once

namespace zeva::shell {

// Runs the steps above, before the settings and the shared context are read.
void PrepareUserFolders();

}  // namespace zeva::shell
