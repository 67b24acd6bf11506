/*
 * Builds the folder texts from the platform layer's paths. The App, Image and Temp folders are
 * plain appends to GetAppDataFolder, so they rely on its text ending in a backslash.
 */
#include "foundation/Util.h"

#include "platform/paths/Paths.h"

namespace fs = std::filesystem;
using namespace zeva::platform;

std::string CUtil::GetModuleFolder() {
    return FolderText(ProgramFolder());
}

std::string CUtil::GetAppDataFolder() {
    return FolderText(AppDataFolder());
}

std::string CUtil::GetAppFolder() {
    return GetAppDataFolder() + "ZEVA" + "\\App\\";
}

std::string CUtil::GetImageFolder() {
    return GetAppDataFolder() + "ZEVA" + "\\Image\\";
}

std::string CUtil::GetTempFolder() {
    return GetAppDataFolder() + "ZEVA" + "\\Temp\\";
}

std::string CUtil::GetSystemFolder() {
    return System32FolderText();
}

// The pointer size is fixed when the program is built, so the choice never changes at run time.
std::string CUtil::GetSysWow64Folder() {
    // A 64-bit build stands for a 64-bit Windows, whose 32-bit system files live in SysWOW64.
    return sizeof(void*) == 8 ? SysWow64FolderText() : std::string("\\");
}

std::string CUtil::GetWindowsFolder() {
    return WindowsFolderText();
}
