// CUtil: the static helpers every part of the program shares.
//
// Texts are byte strings in the program's code page (UTF-8). Folder texts end with "\"; a
// Windows-form relative text appended to one resolves at the file-system edge
// (zeva::platform::NativePath).
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

class CUtil {
public:
    CUtil() = default;
    virtual ~CUtil() = default;

    // ---- Folders (UtilFolders.cpp). None of them creates the folder. ----
    static std::string GetModuleFolder();   // the program's folder
    static std::string GetAppDataFolder();  // roaming application data
    static std::string GetAppFolder();      // GetAppDataFolder() + "ZEVA\App\"
    static std::string GetImageFolder();    // GetAppDataFolder() + "ZEVA\Image\"
    static std::string GetTempFolder();     // GetAppDataFolder() + "ZEVA\Temp\"
    static std::string GetSystemFolder();   // "C:\Windows\System32\"
    static std::string GetSysWow64Folder(); // "C:\Windows\SysWOW64\" on 64-bit, "\" on 32-bit
    static std::string GetWindowsFolder();  // "C:\Windows\"

    // ---- Text and encoding (UtilText.cpp) ----


    // ---- Files (UtilFile.cpp) ----


    // ---- Registry, versions, devices, network, processes (UtilSystem.cpp) ----


    // ---- Certificates (UtilCert.cpp) ----


    // ---- Server reachability (UtilProbe.cpp) ----

};
