// The program's real desktop services, installed in one place: the certificate dialog, the page
// view, the skin reader, message boxes, file dialogs, tray, menus, cursors, the web-address opener,
// Qt's own texts in Chinese and the browser engine's version for the diagnosis.
#pragma once

#include <string>
#include <vector>

// Puts every real service in place of its default or fake. Called once by the program after the
// application object exists and before any window is made.
void InstallDesktopServices();

// The names of the services the program uses that answer from their blank default now (nothing
// shown, an empty page); empty once InstallDesktopServices has run.
std::vector<std::string> BlankDesktopServices();
