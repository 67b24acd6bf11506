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
    // Reads up to 4096 bytes from the start of the file, never more than `capacity`, into the
    // buffer and stores their number in `count`. 0 on success; 1 when the file cannot be opened
    // or read.
    static int ReadFileText(const std::string& path, char* buffer, size_t capacity, size_t& count);
    // Writes the bytes to the file (created or truncated). 0 on success; 1 when the file cannot be
    // opened or not every byte was written.
    static int WriteFileText(const std::string& path, const char* bytes, size_t count);

    // ---- Registry, versions, devices, network, processes (UtilSystem.cpp) ----


    // ---- Certificates (UtilCert.cpp) ----


    // ---- Server reachability (UtilProbe.cpp) ----

};
