/*
 * Answers questions about the machine and starts helper programs, on top of the platform layer's
 * registry, system facts, USB list and process calls. The registry lookups build on each other:
 * ReadAppRegValue finds a key's path with EnumRegKeys, then reads the value with RegReadValue.
 * Version answers come from CurrentSystemFacts, which carries a reported version for the edition
 * texts and a separate kernel version for GetRealVersion. The MAC address is read from sysfs
 * directly. No result is kept here between calls.
 */
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <tuple>

#include "foundation/Util.h"
#include "platform/paths/Paths.h"
#include "platform/process/Process.h"
#include "platform/registry/Registry.h"
#include "platform/sysinfo/SysInfo.h"
#include "platform/text/AsciiText.h"
#include "platform/usb/UsbDevices.h"

namespace fs = std::filesystem;
using namespace zeva::platform;

namespace {

constexpr const char* kAppRoot = "SOFTWARE\\ZEVA";

// marker must be four characters long, as the offset 4 is fixed. In "vid_1234&pid_5678", "vid_"
// has 13 characters after it and gives "1234", while "pid_" has only four and gives "". A match
// guarantees that at + 4 stays within the path, so the subtraction cannot wrap.
std::string IdAfter(const std::string& path, const char* marker) {
    size_t at = path.find(marker);
    if (at == std::string::npos || path.size() - (at + 4) < 5)
        return "";
    return path.substr(at + 4, 4);
}

// The edition texts of the Windows versions, chosen by the version an ordinary program is told.
std::string EditionText(const SystemFacts& f) {
    const OsVersion& v = f.reported;
    if (v.major > 6 || (v.major == 6 && v.minor > 2))
        return "Windows 8 Later";
    if (v.major == 6 && v.minor == 2) {
        // Windows reports 6.2 to a program without a matching manifest even on later versions, so
        // the kernel's version has to tell Windows 10 from Windows 8.
        if (CUtil::GetRealVersion(10, 0, 0))
            return f.workstation ? "Windows 10 " : "Windows Server 2016 ";
        return f.workstation ? "Windows 8 " : "Windows Server \"Longhorn\" ";
    }
    if (v.major == 6 && v.minor == 1)
        return f.workstation ? "Windows 7 " : "Windows Server 2008 R2";
    // The higher minors have returned by now, so only 6.0 arrives here.
    if (v.major == 6)
        return f.workstation ? "Windows Vista " : "Windows Server 2008 ";
    if (v.major == 5 && v.minor == 2) {
        return f.workstation && f.arch == CpuArch::Amd64 ? "Microsoft Windows XP Professional x64 Edition "
                                                         : "Microsoft Windows Server 2003 ";
    }
    if (v.major == 5 && v.minor == 1)
        return "Microsoft Windows XP ";
    // Other minors, such as 5.0, get no text, yet GetOSName still reports success.
    if (v.major == 5)
        return "";
    return "Microsoft Windows XP 或 更低版本的操作系统 ";
}

// Takes only the first line, without trailing spaces and carriage returns. A missing or empty file
// gives nullopt, while a blank line gives an empty text.
std::optional<std::string> ReadText(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line))
        return std::nullopt;
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r'))
        line.pop_back();
    return line;
}

struct Adapter {
    long index;
    std::string name;
    std::string mac;
    std::string description;
};

// "aa:bb:cc:dd:ee:ff" -> "AA-BB-CC-DD-EE-FF"; nullopt when it holds fewer than six bytes.
std::optional<std::string> MacText(const std::string& address) {
    unsigned b[6];
    int used = 0;
    // %n is not counted in the result, so 6 means that six bytes were read. Whatever follows the
    // sixth byte of a longer address is ignored.
    if (std::sscanf(address.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%n", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5],
                    &used) != 6)
        return std::nullopt;
    char out[18];
    std::snprintf(out, sizeof out, "%02X-%02X-%02X-%02X-%02X-%02X", b[0], b[1], b[2], b[3], b[4], b[5]);
    return std::string(out);
}

}  // namespace

// ---- Registry ----

bool CUtil::RegValueNotEmpty(RegRoot root, const std::string& path, const std::string& name) {
    auto v = Registry().GetValue(root, path, name);
    // Tests the raw byte, so the text "0" counts as not empty: its first byte is 0x30.
    return v && !v->data.empty() && v->data[0] != 0;
}

bool CUtil::RegReadValue(RegRoot root, const std::string& path, const std::string& name, void* buffer,
                         uint32_t* size) {
    if (!size)
        return false;
    uint32_t n = *size;
    RegStatus st = Registry().ReadValue(root, path, name, buffer, n);
    // A null buffer is a size query: it delivers the size through *size yet returns false, so its
    // caller goes by the size and not by the result.
    if (st == RegStatus::MoreData || (st == RegStatus::Ok && !buffer)) {
        *size = n;
        return false;
    }
    if (st != RegStatus::Ok)
        return false;
    *size = n;
    return true;
}

// Compares before listing, so a search for the starting key itself succeeds with path unchanged.
// Each level hands its child a candidate path and copies it back only on a match, so a failed
// search leaves path as it was. With path "SOFTWARE\ZEVA", a subkey A and a key B below it, a
// search for "B" ends with "SOFTWARE\ZEVA\A\B". The comparison respects letter case.
bool CUtil::EnumRegKeys(RegRoot root, const std::string& parentPath, const std::string& keyName,
                        const std::string& wantedName, std::string& path) {
    if (keyName == wantedName)
        return true;
    const std::string keyPath = parentPath.empty() ? keyName : parentPath + "\\" + keyName;
    auto subkeys = Registry().ListSubkeys(root, keyPath);
    if (!subkeys || subkeys->empty())
        return false;
    for (const std::string& sub : *subkeys) {
        std::string found = path + "\\" + sub;
        if (EnumRegKeys(root, keyPath, sub, wantedName, found)) {
            path = found;
            return true;
        }
    }
    return false;
}

bool CUtil::ReadAppRegValue(const std::string& keyName, const std::string& valueName, std::string& value) {
    // Must name the same key as the "SOFTWARE" and "ZEVA" arguments below, because EnumRegKeys
    // extends this text in step with its own descent.
    std::string path = kAppRoot;
    if (!EnumRegKeys(RegRoot::LocalMachine, "SOFTWARE", "ZEVA", keyName, path))
        return false;
    char buffer[1024];
    uint32_t size = sizeof buffer;
    if (!RegReadValue(RegRoot::LocalMachine, path, valueName, buffer, &size))
        return false;
    // Stops at the first zero byte, or takes all size bytes when the data holds none. Data above
    // 1024 bytes has already failed in RegReadValue.
    value.assign(buffer, std::find(buffer, buffer + size, '\0'));
    return true;
}

bool CUtil::ReadAppName(const std::string& keyName, std::string& name) {
    return ReadAppRegValue(keyName, "Name", name);
}

bool CUtil::ReadAppUninstall(const std::string& keyName, std::string& uninstall) {
    return ReadAppRegValue(keyName, "Uninstall", uninstall);
}

bool CUtil::DisableAutoRun(int mode) {
    // Any other mode is refused before the registry is touched.
    if (mode != 0 && mode != 1)
        return false;
    return Registry().SetValue(RegRoot::CurrentUser,
                               "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer",
                               "NoDriveTypeAutoRun", RegValue::Dword(mode == 0 ? 221 : 189));
}

// ---- Versions ----

int CUtil::GetOSName(std::string& name) {
    auto facts = CurrentSystemFacts();
    if (!facts)
        return 0;
    switch (facts->platform) {
        case OsPlatform::Windows9x:
            return 1;
        case OsPlatform::Linux:
            name += facts->name + " ";
            return 1;
        case OsPlatform::WindowsNt:
            name += EditionText(*facts);
            return 1;
    }
    return 1;
}

uint32_t CUtil::GetOSMajorVersion() {
    auto facts = CurrentSystemFacts();
    // An unknown version counts as 6, so RunElevated then asks for "runas".
    return facts ? facts->reported.major : 6;
}

bool CUtil::GetRealVersion(uint16_t major, uint16_t minor, uint16_t build) {
    auto facts = CurrentSystemFacts();
    if (!facts || !facts->kernel)
        return false;
    const uint16_t have[3] = {static_cast<uint16_t>(facts->kernel->major),
                              static_cast<uint16_t>(facts->kernel->minor),
                              static_cast<uint16_t>(facts->kernel->build)};
    const uint16_t want[3] = {major, minor, build};
    // Major decides first, then minor, then build: 10.0.19045 satisfies 10.0.0, while 6.3.9600
    // does not, since 6 < 10 settles it. An equal version satisfies the request.
    return !std::lexicographical_compare(have, have + 3, want, want + 3);
}

bool CUtil::IsWindows10OrLater() {
    return GetRealVersion(10, 0, 0);
}

int CUtil::GetOSBits() {
    auto facts = CurrentSystemFacts();
    return facts && (facts->arch == CpuArch::Amd64 || facts->arch == CpuArch::Ia64) ? 64 : 32;
}

void CUtil::GetIEVersion(std::string& version) {
    const std::string key = std::string(kIEKey);
    Registry reg;
    if (!reg.KeyExists(RegRoot::LocalMachine, key))
        return;
    // The browser engine of this program's pages, which the program notes at start ("Chromium ...
    // (Qt WebEngine ...)"), is the Linux form of the browser the row names.
    if (auto engine = reg.GetValue(RegRoot::LocalMachine, key, kBrowserEngineValue)) {
        if (std::string text = engine->AsString(); !text.empty()) {
            version = text;
            return;
        }
    }
    // svcVersion comes first because Internet Explorer 10 and later keep their real version there
    // and a 9.x number in Version. A value above 260 bytes is passed over like a missing one.
    for (const char* name : {"svcVersion", "Version"}) {
        char buffer[260];
        uint32_t size = sizeof buffer;
        if (RegReadValue(RegRoot::LocalMachine, key, name, buffer, &size)) {
            version = "Internet Explorer " + std::string(buffer, std::find(buffer, buffer + size, '\0'));
            return;
        }
    }
}

void CUtil::GetIEPath(std::string& path) {
    auto v = Registry().GetValue(RegRoot::LocalMachine,
                                 "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\IEXPLORE.EXE", "");
    // Without the value the result is empty, not a bare " -nohome ".
    path = v ? v->AsString() + " -nohome " : std::string();
}

// ---- Devices, network, processes ----

bool CUtil::EnumDeviceInterfaces(const std::string& interfaceClass, std::vector<std::string>& paths) {
    paths.clear();
    std::string wanted = zeva::platform::AsciiLower(interfaceClass);
    // Accepts the class without its braces: such a text is two characters shorter, and adding them
    // makes it comparable.
    if (wanted.size() == kUsbDeviceInterfaceClass.size() - 2)
        wanted = "{" + wanted + "}";
    if (wanted != kUsbDeviceInterfaceClass)
        return true;  // a class with no present device
    auto devices = ListUsbDevices();
    if (!devices)
        return false;
    for (const auto& d : *devices)
        paths.push_back(d.devicePath);
    return true;
}

std::string CUtil::GetVidFromPath(const std::string& path) {
    return IdAfter(path, "vid_");
}

std::string CUtil::GetPidFromPath(const std::string& path) {
    return IdAfter(path, "pid_");
}

std::string CUtil::GetMacAddress() {
    const fs::path net = SysfsRoot() / "class" / "net";
    std::vector<Adapter> adapters;
    std::error_code ec;
    // Listing errors go to ec instead of being thrown; one ends the loop and keeps the adapters
    // gathered so far.
    for (fs::directory_iterator it(net, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path dir = it->path();
        Adapter a;
        a.name = dir.filename().string();
        if (a.name == "lo" || ReadText(dir / "type").value_or("") == "772")
            continue;  // loopback
        auto mac = MacText(ReadText(dir / "address").value_or(""));
        if (!mac)
            continue;
        a.mac = *mac;
        // An adapter without a readable index gets the largest signed 32-bit value and so sorts
        // behind the others.
        a.index = std::strtol(ReadText(dir / "ifindex").value_or("2147483647").c_str(), nullptr, 10);
        // What sysfs tells of the adapter: a network device without a device behind it (bridge,
        // veth, tun, docker, ...) is a virtual one; otherwise its driver names it.
        std::error_code linkErr;
        if (!fs::exists(dir / "device", linkErr)) {
            a.description = a.name + " virtual adapter";
        } else {
            // When the driver link cannot be read, the description is the name alone, and the
            // adapter still counts as physical unless that name contains "virtual".
            fs::path driver = fs::read_symlink(dir / "device" / "driver", linkErr);
            a.description = a.name + (linkErr ? std::string() : " " + driver.filename().string());
        }
        adapters.push_back(std::move(a));
    }
    if (adapters.empty())
        return "";
    // A directory listing has no fixed order; sorting by index, then name, makes the choice below
    // repeatable.
    std::sort(adapters.begin(), adapters.end(), [](const Adapter& x, const Adapter& y) {
        return std::tie(x.index, x.name) < std::tie(y.index, y.name);
    });
    for (const auto& a : adapters)
        if (zeva::platform::AsciiLower(a.description).find("virtual") == std::string::npos)
            return a.mac;
    return adapters.back().mac;
}

uint32_t CUtil::FindProcess(const std::string& exeName) {
    return static_cast<uint32_t>(FindProcessByName(exeName));
}

int CUtil::KillProcess(const std::string& processName) {
    std::string name = processName;
    // Strips leading backslashes, so "\app.exe" becomes "app.exe". For a text of backslashes alone
    // the search gives npos, which erases all of it.
    name.erase(0, name.find_first_not_of('\\'));
    StartProgram(GetModuleFolder() + "ZEVA-MOLTKill.exe", {"-x", name}, "open");
    return 1;
}

bool CUtil::RegisterDll(const std::string& path) {
    return StartProgram("regsvr32", {"/s", path}, "open");
}

bool CUtil::RunElevated(const std::string& program, const std::string& parameters) {
    return ShellStart(program, parameters, GetOSMajorVersion() >= 6 ? "runas" : "open");
}

bool CUtil::EnablePrivilege(int processId, const std::string& privilege) {
    return zeva::platform::EnablePrivilege(processId, privilege);
}
