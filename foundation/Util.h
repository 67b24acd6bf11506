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

#include "platform/registry/Registry.h"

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
    // Root keys are zeva::platform::RegRoot (platform/registry/Registry.h): LocalMachine,
    // CurrentUser, ClassesRoot. The registry has one view, the 64-bit one.
    using RegRoot = zeva::platform::RegRoot;

    // True when the value exists and the first byte of its data is not 0.
    static bool RegValueNotEmpty(RegRoot root, const std::string& path, const std::string& name);
    // Reads the value's data into `buffer`; *size holds the buffer's size on entry and the data's
    // size after a read. False when the key or the value is missing (buffer and size untouched),
    // and when the data does not fit (buffer untouched, *size = the size needed; a null buffer
    // only asks for that size).
    static bool RegReadValue(RegRoot root, const std::string& path, const std::string& name, void* buffer,
                             uint32_t* size);
    // Finds the first key named `keyName` at or below HKLM "SOFTWARE\ZEVA" (depth first) and
    // reads its value `valueName` as text. False when no such key or value exists.
    static bool ReadAppRegValue(const std::string& keyName, const std::string& valueName, std::string& value);
    static bool ReadAppName(const std::string& keyName, std::string& name);            // value "Name"
    static bool ReadAppUninstall(const std::string& keyName, std::string& uninstall);  // value "Uninstall"
    // Depth-first search for a key named `wantedName`, starting at the key `keyName` under
    // `parentPath`. `path` is the path of `keyName` on entry and of the match on success.
    static bool EnumRegKeys(RegRoot root, const std::string& parentPath, const std::string& keyName,
                            const std::string& wantedName, std::string& path);
    // Writes HKCU ...\Policies\Explorer "NoDriveTypeAutoRun": 221 for mode 0, 189 for mode 1.
    static bool DisableAutoRun(int mode);

    // Appends the edition text ("Windows 7 ", ...; on Linux the distribution's name and a space).
    // 1 on success, also when no text applies; 0 when the version cannot be read.
    static int GetOSName(std::string& name);
    static uint32_t GetOSMajorVersion();  // 6 when the version cannot be read
    // Is the kernel's version at least major.minor.build?
    static bool GetRealVersion(uint16_t major, uint16_t minor, uint16_t build);
    static bool IsWindows10OrLater();
    static int GetOSBits();  // 64 on AMD64 and IA64, else 32
    // Sets `version` to "Internet Explorer <svcVersion or Version>" of HKLM
    // "Software\Microsoft\Internet Explorer"; unchanged when neither can be read.
    static void GetIEVersion(std::string& version);
    // "<default value of ...\App Paths\IEXPLORE.EXE> -nohome ", or "" when missing.
    static void GetIEPath(std::string& path);

    // Replaces `paths` with the device paths of the present devices of the interface class (the
    // USB device class "{A5DCBF10-6530-11D2-901F-00C04FB951ED}"; other classes have none). False
    // when the devices cannot be listed.
    static bool EnumDeviceInterfaces(const std::string& interfaceClass, std::vector<std::string>& paths);
    // The four characters after "vid_" / "pid_" when at least five follow it, else "".
    static std::string GetVidFromPath(const std::string& path);
    static std::string GetPidFromPath(const std::string& path);
    // "00-1A-2B-3C-4D-5E" of the first adapter that is not virtual (else of the last one); "" when
    // there is none.
    static std::string GetMacAddress();
    // The pid of a running process whose executable file name is exactly `exeName`; 0 when none.
    static uint32_t FindProcess(const std::string& exeName);
    // Starts the process-ending tool of the program folder with "-x <name>"; returns 1.
    static int KillProcess(const std::string& processName);
    // Starts "regsvr32 /s <path>" without waiting; true when it started.
    static bool RegisterDll(const std::string& path);
    // Starts a known program (platform/process) with the parameter text, asking for elevation
    // ("runas") from major version 6 on; true when it started. Does not wait.
    static bool RunElevated(const std::string& program, const std::string& parameters);
    // Privileges do not exist here: always true.
    static bool EnablePrivilege(int processId, const std::string& privilege);


    // ---- Certificates (UtilCert.cpp) ----


    // ---- Server reachability (UtilProbe.cpp) ----

};
