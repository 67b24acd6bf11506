/*
 * Checks the CUtil helpers by building a small artificial machine and reading the answers back.
 * Registry, device, network and process tests create a ScopedFolderMap first and then fill in
 * keys, sysfs files or scripts. Version tests put SystemFacts in force through ScopedSystemFacts,
 * so one host can answer as many systems. Many outputs are preloaded with a marker such as
 * "unchanged" or "stale", which shows whether a failed call leaves its argument alone or clears
 * it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <sstream>

#include "foundation/Util.h"
#include "platform/process/Process.h"
#include "platform/registry/Registry.h"
#include "platform/sysinfo/SysInfo.h"
#include "tests/support/SystemFactsFake.h"
#include "tests/support/TestSupport.h"

using namespace zeva::platform;
using testing::ElementsAre;
using zeva::test::ScopedFolderMap;
using zeva::test::WriteFile;

namespace {

constexpr RegRoot HKLM = RegRoot::LocalMachine;
constexpr RegRoot HKCU = RegRoot::CurrentUser;

// ---- Registry helpers ----

TEST(UtilRegistry, ReadAppRegValueSearchesDepthFirstUnderZeva) {
    ScopedFolderMap map;
    Registry reg;
    ASSERT_TRUE(reg.SetValue(HKLM, "SOFTWARE\\ZEVA", "Name", RegValue::String("root")));
    // This key lies one level below ZEVA and is written first, while A\Deep\Target lies two levels
    // down. A breadth-first search, or one in order of writing, would answer "second"; going down
    // through A before looking at B gives "first".
    ASSERT_TRUE(reg.SetValue(HKLM, "SOFTWARE\\ZEVA\\B\\Target", "Name", RegValue::String("second")));
    ASSERT_TRUE(reg.SetValue(HKLM, "SOFTWARE\\ZEVA\\A\\Deep\\Target", "Name", RegValue::String("first")));
    ASSERT_TRUE(
        reg.SetValue(HKLM, "SOFTWARE\\ZEVA\\A\\Deep\\Target", "Uninstall", RegValue::String("C:\\u.exe")));
    ASSERT_TRUE(reg.SetValue(HKLM, "SOFTWARE\\ZEVA\\Long", "Name", RegValue::String(std::string(1024, 'x'))));
    // Same key name outside the ZEVA branch: a search started at SOFTWARE in name order would
    // reach Other before ZEVA and answer "outside".
    ASSERT_TRUE(reg.SetValue(HKLM, "SOFTWARE\\Other\\Target", "Name", RegValue::String("outside")));

    std::string out = "unchanged";
    EXPECT_TRUE(CUtil::ReadAppName("Target", out));
    EXPECT_EQ(out, "first");
    EXPECT_TRUE(CUtil::ReadAppUninstall("Target", out));
    EXPECT_EQ(out, "C:\\u.exe");
    // The starting key is itself a candidate, so its own name finds the value stored directly in
    // it.
    EXPECT_TRUE(CUtil::ReadAppName("ZEVA", out));
    EXPECT_EQ(out, "root");

    // The last argument works both ways: it enters as the path of the key to start from and leaves
    // as the full path of the match.
    std::string path = "SOFTWARE\\ZEVA";
    EXPECT_TRUE(CUtil::EnumRegKeys(HKLM, "SOFTWARE", "ZEVA", "Target", path));
    EXPECT_EQ(path, "SOFTWARE\\ZEVA\\A\\Deep\\Target");

    // The marker is set again because the successful reads above left "root" in the string.
    out = "unchanged";
    EXPECT_FALSE(CUtil::ReadAppName("Nowhere", out));        // no such key
    EXPECT_FALSE(CUtil::ReadAppRegValue("B", "Name", out));  // key without the value
    EXPECT_FALSE(CUtil::ReadAppName("Long", out));           // 1025 bytes do not fit the buffer
    EXPECT_EQ(out, "unchanged");
}

TEST(UtilRegistry, RegReadValueAndRegValueNotEmpty) {
    ScopedFolderMap map;
    Registry reg;
    const std::string key = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Zones\\2";
    ASSERT_TRUE(reg.SetValue(HKCU, key, "1001", RegValue::Dword(3)));
    ASSERT_TRUE(reg.SetValue(HKCU, key, "text", RegValue::String("0123456789")));
    ASSERT_TRUE(reg.SetValue(HKCU, key, "empty", RegValue::String("")));
    // A value can exist and still count as empty. This one has no bytes at all, whereas "empty"
    // holds a string without characters; RegValueNotEmpty must answer false for both.
    ASSERT_TRUE(reg.SetValue(HKCU, key, "nodata", RegValue::Binary({})));

    unsigned char buf[8];
    // The 0xEE filling shows which bytes were written: a DWORD of 3 puts its low byte, 3, in
    // buf[0] and ends at buf[3], so buf[4] must still be 0xEE.
    std::memset(buf, 0xEE, sizeof buf);
    uint32_t size = sizeof buf;
    ASSERT_TRUE(CUtil::RegReadValue(HKCU, key, "1001", buf, &size));
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(buf[0], 3);
    EXPECT_EQ(buf[4], 0xEE);

    std::memset(buf, 0xEE, sizeof buf);
    // The size is capacity on entry and length on return, so it has to be set again before each
    // call; the read above left it at 4. The ten characters of "text" need 11 bytes with their
    // terminator, which is more than the 8 offered, so nothing is copied.
    size = sizeof buf;
    EXPECT_FALSE(CUtil::RegReadValue(HKCU, key, "text", buf, &size));
    EXPECT_EQ(size, 11u);  // the size needed
    EXPECT_EQ(buf[0], 0xEE);
    // Without this reset the next call would be told that the 8-byte buffer holds 11 bytes. For a
    // missing value the size stays as it was passed in.
    size = sizeof buf;
    EXPECT_FALSE(CUtil::RegReadValue(HKCU, key, "missing", buf, &size));
    EXPECT_EQ(size, sizeof buf);
    // The value exists, but without a size pointer the capacity is unknown and the read is
    // refused.
    EXPECT_FALSE(CUtil::RegReadValue(HKCU, key, "1001", buf, nullptr));

    struct Case {
        const char* name;
        bool want;
    } cases[] = {{"1001", true}, {"text", true}, {"empty", false}, {"nodata", false}, {"missing", false}};
    for (const auto& c : cases)
        EXPECT_EQ(CUtil::RegValueNotEmpty(HKCU, key, c.name), c.want) << c.name;
    // The same path and name under the other root must not be found: the lookup does not fall back
    // from one root to another.
    EXPECT_FALSE(CUtil::RegValueNotEmpty(HKLM, key, "1001"));
}

TEST(UtilRegistry, IEVersionAndPathAndAutoRunPolicy) {
    ScopedFolderMap map;
    Registry reg;
    const std::string ie = "Software\\Microsoft\\Internet Explorer";

    std::string version = "unchanged";
    CUtil::GetIEVersion(version);
    EXPECT_EQ(version, "unchanged");  // no key

    ASSERT_TRUE(reg.SetValue(HKLM, ie, "Version", RegValue::String("9.11.19041.0")));
    CUtil::GetIEVersion(version);
    EXPECT_EQ(version, "Internet Explorer 9.11.19041.0");
    // Both version values are present from here on, and svcVersion wins over Version.
    ASSERT_TRUE(reg.SetValue(HKLM, ie, "svcVersion", RegValue::String("11.0.19041.0")));
    CUtil::GetIEVersion(version);
    EXPECT_EQ(version, "Internet Explorer 11.0.19041.0");
    // The page view's engine, as the program notes it at start, is the Linux form; an empty note
    // is no note.
    ASSERT_TRUE(reg.SetValue(HKLM, ie, "BrowserEngine", RegValue::String("")));
    CUtil::GetIEVersion(version);
    EXPECT_EQ(version, "Internet Explorer 11.0.19041.0");
    ASSERT_TRUE(reg.SetValue(HKLM, ie, "BrowserEngine",
                             RegValue::String("Chromium 102.0.5005.177 (Qt WebEngine 6.4.2)")));
    // A filled BrowserEngine value outranks both version values and is returned as it stands,
    // without the "Internet Explorer " prefix.
    CUtil::GetIEVersion(version);
    EXPECT_EQ(version, "Chromium 102.0.5005.177 (Qt WebEngine 6.4.2)");

    // Unlike GetIEVersion, which leaves its argument alone when the key is missing, GetIEPath
    // clears it.
    std::string path = "x";
    CUtil::GetIEPath(path);
    EXPECT_EQ(path, "");
    ASSERT_TRUE(reg.SetValue(HKLM, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\IEXPLORE.EXE",
                             "", RegValue::String("C:\\ie.exe")));
    CUtil::GetIEPath(path);
    EXPECT_EQ(path, "C:\\ie.exe -nohome ");

    const std::string policy = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";
    // The policy value is a bit mask. Mode 0 stores 221 (0xDD) and mode 1 stores 189 (0xBD); their
    // difference is 0x60, so the modes swap bits 0x20 and 0x40 and agree on the rest.
    EXPECT_TRUE(CUtil::DisableAutoRun(0));
    EXPECT_EQ(reg.GetValue(HKCU, policy, "NoDriveTypeAutoRun")->AsDword(), 221u);
    EXPECT_TRUE(CUtil::DisableAutoRun(1));
    EXPECT_EQ(reg.GetValue(HKCU, policy, "NoDriveTypeAutoRun")->AsDword(), 189u);
    // An unknown mode is refused before anything is written, so the 189 from the call before is
    // still there.
    EXPECT_FALSE(CUtil::DisableAutoRun(2));
    EXPECT_EQ(reg.GetValue(HKCU, policy, "NoDriveTypeAutoRun")->AsDword(), 189u);
}

// ---- Versions ----

SystemFacts Windows(uint32_t major, uint32_t minor, bool workstation, CpuArch arch = CpuArch::Amd64,
                    std::optional<OsVersion> kernel = std::nullopt) {
    SystemFacts f;
    f.platform = OsPlatform::WindowsNt;
    f.reported = {major, minor, 0};
    // Reported and kernel versions agree unless the caller separates them. Windows tells a program
    // that does not declare support for later releases that it runs on 6.2, so a pair of 6.2
    // reported and 10.0 in the kernel describes a real Windows 10.
    f.kernel = kernel ? kernel : std::optional<OsVersion>(OsVersion{major, minor, 0});
    f.workstation = workstation;
    f.arch = arch;
    return f;
}

TEST(UtilVersion, EditionTable) {
    const OsVersion win10{10, 0, 19045};
    // For a reported 6.2 the kernel version decides between the Windows 8 and Windows 10 names,
    // while a reported 6.3 or 10.0 gives "Windows 8 Later" without that distinction. Version 5.2
    // is XP x64 only for a workstation on Amd64; the other 5.2 rows are Server 2003. Version 5.0
    // adds no name yet still counts as success.
    struct Case {
        SystemFacts facts;
        std::string want;
    } cases[] = {
        {Windows(10, 0, true), "Windows 8 Later"},
        {Windows(6, 3, true), "Windows 8 Later"},
        {Windows(6, 2, true, CpuArch::Amd64, win10), "Windows 10 "},
        {Windows(6, 2, false, CpuArch::Amd64, win10), "Windows Server 2016 "},
        {Windows(6, 2, true), "Windows 8 "},
        {Windows(6, 2, false), "Windows Server \"Longhorn\" "},
        {Windows(6, 1, true), "Windows 7 "},
        {Windows(6, 1, false), "Windows Server 2008 R2"},
        {Windows(6, 0, true), "Windows Vista "},
        {Windows(6, 0, false), "Windows Server 2008 "},
        {Windows(5, 2, true, CpuArch::Amd64), "Microsoft Windows XP Professional x64 Edition "},
        {Windows(5, 2, true, CpuArch::X86), "Microsoft Windows Server 2003 "},
        {Windows(5, 2, false, CpuArch::Amd64), "Microsoft Windows Server 2003 "},
        {Windows(5, 1, true), "Microsoft Windows XP "},
        {Windows(5, 0, true), ""},
        {Windows(4, 0, true), "Microsoft Windows XP 或 更低版本的操作系统 "},
    };
    for (const auto& c : cases) {
        ScopedSystemFacts facts(c.facts);
        // The text already in the string must survive, because GetOSName appends its answer
        // instead of assigning it.
        std::string name = "OS: ";
        EXPECT_EQ(CUtil::GetOSName(name), 1);
        EXPECT_EQ(name, "OS: " + c.want) << c.facts.reported.major << "." << c.facts.reported.minor;
    }

    // A platform other than NT skips the edition table: the call still returns 1 but appends
    // nothing.
    SystemFacts old = Windows(4, 10, true);
    old.platform = OsPlatform::Windows9x;
    ScopedSystemFacts facts(old);
    std::string name;
    EXPECT_EQ(CUtil::GetOSName(name), 1);
    EXPECT_EQ(name, "");
}

TEST(UtilVersion, MajorVersionBitsAndRealVersion) {
    {
        // The two versions differ on purpose. GetOSMajorVersion answers from the reported 6, while
        // IsWindows10OrLater and GetRealVersion go by the kernel's 10.0.19045.
        ScopedSystemFacts facts(Windows(6, 2, true, CpuArch::Amd64, OsVersion{10, 0, 19045}));
        EXPECT_EQ(CUtil::GetOSMajorVersion(), 6u);
        EXPECT_EQ(CUtil::GetOSBits(), 64);
        EXPECT_TRUE(CUtil::IsWindows10OrLater());
        // GetRealVersion asks for "at least" and compares major, then minor, then build. 10.1.0
        // fails on the minor number although its build is lower, and 6.3.60000 passes on the major
        // number although its build is higher.
        EXPECT_TRUE(CUtil::GetRealVersion(10, 0, 19045));
        EXPECT_FALSE(CUtil::GetRealVersion(10, 0, 19046));
        EXPECT_FALSE(CUtil::GetRealVersion(10, 1, 0));
        EXPECT_TRUE(CUtil::GetRealVersion(6, 3, 60000));
    }
    for (auto [arch, bits] : {std::pair{CpuArch::Ia64, 64}, {CpuArch::X86, 32}, {CpuArch::Arm64, 32}}) {
        ScopedSystemFacts facts(Windows(6, 1, true, arch));
        EXPECT_EQ(CUtil::GetOSBits(), bits);
    }
    {
        // Every version query fails.
        ScopedSystemFacts facts(std::nullopt);
        // With no facts the name stays untouched and the result is 0, but the major version falls
        // back to 6, the number from which RunElevated records a request.
        std::string name = "x";
        EXPECT_EQ(CUtil::GetOSName(name), 0);
        EXPECT_EQ(name, "x");
        EXPECT_EQ(CUtil::GetOSMajorVersion(), 6u);
        EXPECT_FALSE(CUtil::IsWindows10OrLater());
    }
}

TEST(UtilVersion, ThisMachineIsDescribedByItsOwnFacts) {
    ScopedFolderMap map;
    WriteFile(map.root() / "os-release",
              "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n"
              "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVARIANT_ID=server\n");
    // The path is passed in so that the test's own os-release is read instead of the host's.
    // PRETTY_NAME is taken over NAME, and VARIANT_ID=server is what makes workstation false.
    SystemFacts f = ReadMachineFacts(map.root() / "os-release");
    EXPECT_EQ(f.platform, OsPlatform::Linux);
    EXPECT_EQ(f.name, "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(f.version, "12");
    EXPECT_FALSE(f.workstation);

    ScopedSystemFacts facts(f);
    std::string name;
    EXPECT_EQ(CUtil::GetOSName(name), 1);
    EXPECT_EQ(name, "Debian GNU/Linux 12 (bookworm) ");
    EXPECT_GE(CUtil::GetOSMajorVersion(), 6u);  // elevation requests are made as on a current Windows

    EXPECT_EQ(ArchFromMachine("x86_64"), CpuArch::Amd64);
    EXPECT_EQ(ArchFromMachine("i686"), CpuArch::X86);
    EXPECT_EQ(ArchFromMachine("aarch64"), CpuArch::Arm64);
}

// ---- Devices and network ----

TEST(UtilDevices, VidAndPidFromDevicePaths) {
    // An id is the four characters after its mark, wherever the mark stands in the path. The
    // vendor id also needs something behind it: "vid_1ea8" at the very end gives nothing,
    // "vid_1ea8#" gives "1ea8".
    struct Case {
        std::string path, vid, pid;
    } cases[] = {
        {"\\\\?\\usb#vid_096e&pid_0703#0123#{a5dcbf10-6530-11d2-901f-00c04fb951ed}", "096e", "0703"},
        {"\\\\?\\usb#vid_096e#x", "096e", ""},  // no "pid_"
        {"usb#pid_0703&vid_1ea8", "", "0703"},  // four characters after "vid_" are not enough
        {"usb#pid_0703&vid_1ea8#", "1ea8", "0703"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CUtil::GetVidFromPath(c.path), c.vid) << c.path;
        EXPECT_EQ(CUtil::GetPidFromPath(c.path), c.pid) << c.path;
    }
}

// Writes the attribute files of one USB device, each ending in a newline as sysfs has them.
// Without a serial the file is left out, and the device path then carries the folder name in its
// place.
void UsbDevice(const fs::path& sysfs, const std::string& name, const std::string& vid, const std::string& pid,
               const std::optional<std::string>& serial = std::nullopt) {
    const fs::path dir = sysfs / "bus" / "usb" / "devices" / name;
    WriteFile(dir / "idVendor", vid + "\n");
    WriteFile(dir / "idProduct", pid + "\n");
    if (serial)
        WriteFile(dir / "serial", *serial + "\n");
}

TEST(UtilDevices, EnumDeviceInterfacesListsPresentUsbDevices) {
    ScopedFolderMap map;
    const std::string usbClass = "{A5DCBF10-6530-11D2-901F-00C04FB951ED}";
    // The old entry must vanish even when the call fails, so a caller never mistakes earlier
    // devices for present ones.
    std::vector<std::string> paths{"stale"};
    EXPECT_FALSE(CUtil::EnumDeviceInterfaces(usbClass, paths));  // no sysfs bus folder
    EXPECT_TRUE(paths.empty());

    // Created out of order and with upper-case ids: the result must list 1-1 before 2-1.4 and be
    // in lower case throughout.
    UsbDevice(map.sysfs(), "2-1.4", "1EA8", "C001");
    // "#" separates the fields of a device path, so one inside a serial would shift them. It and
    // the space become "_", turning "AbC#12 X" into "abc_12_x".
    UsbDevice(map.sysfs(), "1-1", "096E", "0703", "AbC#12 X");
    UsbDevice(map.sysfs(), "1-1:1.0", "096e", "0703");                        // an interface of 1-1
    UsbDevice(map.sysfs(), "usb1", "1d6b", "0002", "0000:00:14.0");           // a root hub
    UsbDevice(map.sysfs(), "1-2", "zzzz", "0001");                            // unreadable ids
    fs::create_directories(map.sysfs() / "bus" / "usb" / "devices" / "1-3");  // no ids at all

    ASSERT_TRUE(CUtil::EnumDeviceInterfaces(usbClass, paths));
    EXPECT_THAT(paths,
                ElementsAre("\\\\?\\usb#vid_096e&pid_0703#abc_12_x#{a5dcbf10-6530-11d2-901f-00c04fb951ed}",
                            "\\\\?\\usb#vid_1ea8&pid_c001#2-1.4#{a5dcbf10-6530-11d2-901f-00c04fb951ed}"));
    EXPECT_EQ(CUtil::GetVidFromPath(paths[1]), "1ea8");

    // A class other than USB succeeds with an empty list, which keeps "nothing of this kind" apart
    // from the failure without a bus folder.
    EXPECT_TRUE(CUtil::EnumDeviceInterfaces("{4D36E972-E325-11CE-BFC1-08002BE10318}", paths));
    EXPECT_TRUE(paths.empty());
}

// One row of /sys/class/net. The index, not the place in the vector or the name, gives the
// system's order, and physical decides whether the adapter gets a device link.
struct NetAdapter {
    std::string name;
    int index;
    std::string address;
    bool physical;
};

void MakeAdapters(const fs::path& sysfs, const std::vector<NetAdapter>& adapters) {
    for (const auto& a : adapters) {
        const fs::path dir = sysfs / "class" / "net" / a.name;
        WriteFile(dir / "address", a.address + "\n");
        WriteFile(dir / "ifindex", std::to_string(a.index) + "\n");
        // These are the link types the Linux kernel gives: 772 for loopback and 1 for Ethernet.
        WriteFile(dir / "type", a.name == "lo" ? "772\n" : "1\n");
        if (a.physical) {
            const fs::path device = sysfs / "devices" / "pci0000:00" / a.name;
            WriteFile(device / "vendor", "0x8086\n");
            // Several adapters share this driver folder; create_directories accepts that it
            // already exists, while each adapter gets its own links.
            fs::create_directories(sysfs / "bus" / "pci" / "drivers" / "e1000e");
            fs::create_directory_symlink(sysfs / "bus" / "pci" / "drivers" / "e1000e", device / "driver");
            fs::create_directory_symlink(device, dir / "device");
        }
    }
}

TEST(UtilNetwork, MacAddressPrefersTheFirstAdapterThatIsNotVirtual) {
    // Candidates are taken by ascending index, and the first that is not virtual wins. If all are
    // virtual the last one is used: br0 with index 5 beats veth1 with index 2. A name containing
    // "virtual" counts as virtual even with a device link, and loopback is never a candidate.
    struct Case {
        const char* what;
        std::vector<NetAdapter> adapters;
        std::string want;
    } cases[] = {
        {"virtual before physical",
         {{"lo", 1, "00:00:00:00:00:00", false},
          {"docker0", 2, "02:42:ac:11:00:01", false},
          {"enp3s0", 3, "00:1a:2b:3c:4d:5e", true}},
         "00-1A-2B-3C-4D-5E"},
        {"the system's order, not the names'",
         {{"a-nic", 9, "00:00:00:00:00:09", true}, {"z-nic", 4, "00:00:00:00:00:04", true}},
         "00-00-00-00-00-04"},
        {"only virtual adapters: the last one",
         {{"br0", 5, "0a:0b:0c:0d:0e:0f", false}, {"veth1", 2, "02:00:00:00:00:02", false}},
         "0A-0B-0C-0D-0E-0F"},
        {"a name that says virtual",
         {{"virtualnic", 2, "00:00:00:00:00:02", true}, {"eth1", 3, "00:00:00:00:00:03", true}},
         "00-00-00-00-00-03"},
        {"short hardware addresses are skipped",
         {{"tun0", 2, "", false}, {"ib0", 3, "80:00", true}, {"eth0", 4, "00:00:00:00:00:04", true}},
         "00-00-00-00-00-04"},
        {"loopback only", {{"lo", 1, "00:00:00:00:00:00", false}}, ""},
    };
    for (const auto& c : cases) {
        // A new folder map for each row keeps the adapters of the previous row out of the answer.
        ScopedFolderMap map;
        MakeAdapters(map.sysfs(), c.adapters);
        EXPECT_EQ(CUtil::GetMacAddress(), c.want) << c.what;
    }
    ScopedFolderMap empty;
    EXPECT_EQ(CUtil::GetMacAddress(), "");  // no /sys/class/net at all
}

// ---- Processes ----

TEST(UtilProcess, HelpersStartKnownProgramsWithArgumentVectors) {
    ScopedFolderMap map;
    const fs::path out = map.root() / "args";
    for (const char* tool : {"zeva-regsvr32", "zeva-molt-kill"}) {
        WriteFile(map.program() / tool, "#!/bin/sh\nprintf '%s|' \"$0\" \"$@\" >> " + out.string() +
                                            "\necho >> " + out.string() + "\n");
        fs::permissions(map.program() / tool, fs::perms::owner_all);
    }
    auto lines = [&] {
        std::vector<std::string> v;
        std::istringstream in(zeva::test::ReadFile(out));
        for (std::string l; std::getline(in, l);)
            v.push_back(l);
        return v;
    };
    // The started script may write after the helper has returned, so this polls every 10 ms, up to
    // 500 times or about five seconds. On a timeout it just returns and the size check below
    // fails.
    auto waitLines = [&](size_t n) {
        for (int i = 0; i < 500 && (!fs::exists(out) || lines().size() < n); ++i)
            usleep(10000);
    };

    // A path with spaces and shell characters stays one argument.
    ASSERT_TRUE(CUtil::RegisterDll("C:\\Program Files\\a;b $(x).ocx"));
    // The first script must have written before the second starts, otherwise the order of the two
    // lines would be left to chance.
    waitLines(1);
    // The leading backslashes are stripped before the name is handed to the tool.
    EXPECT_EQ(CUtil::KillProcess("\\\\hhukcert14.exe"), 1);
    waitLines(2);
    auto got = lines();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_THAT(got[0], testing::EndsWith("|/s|C:\\Program Files\\a;b $(x).ocx|"));
    EXPECT_THAT(got[1], testing::EndsWith("|-x|hhukcert14.exe|"));

    // Elevation is requested from major version 6 on, and only recorded.
    {
        // Below major version 6 the call still answers true, but the elevation log stays empty.
        // The block ends these facts before the 6.1 ones take over.
        ScopedSystemFacts facts(Windows(5, 1, true));
        EXPECT_TRUE(CUtil::RunElevated("regsvr32.exe", "-s C:\\x.ocx"));
        EXPECT_TRUE(ReadElevationLog().empty());
    }
    ScopedSystemFacts facts(Windows(6, 1, true));
    EXPECT_TRUE(CUtil::RunElevated("regsvr32.exe", "-s C:\\x.ocx"));
    // Being on a version with elevation is not enough: this program is refused while regsvr32.exe
    // is accepted.
    EXPECT_FALSE(CUtil::RunElevated("notepad.exe", ""));
    EXPECT_TRUE(CUtil::EnablePrivilege(0, "SeDebugPrivilege"));
}

}  // namespace
