/*
 * Gathers facts about the operating system, either from an installed provider or from this
 * machine. A query copies the shared provider pointer under a lock, then asks the provider, or
 * falls back to uname and the os-release file when there is none. The machine path starts from
 * fixed version numbers and fills in the rest, so a failed uname or an absent file still yields
 * usable facts.
 */
#include "platform/sysinfo/SysInfo.h"

#include <sys/utsname.h>

#include <fstream>
#include <mutex>

namespace zeva::platform {

namespace {

std::mutex g_lock;
std::shared_ptr<const SystemFactsProvider> g_provider;  // null: this machine

// One KEY=value line of os-release; the value may be quoted.
std::string OsReleaseValue(std::string line) {
    // Without a '=' find gives npos, and npos + 1 wraps to 0, so the whole line would be the
    // value.
    std::string v = line.substr(line.find('=') + 1);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        // A backslash is dropped and the character after it kept, so \" becomes "; a lone
        // backslash at the end stays.
        if (v[i] == '\\' && i + 1 < v.size())
            ++i;
        out.push_back(v[i]);
    }
    return out;
}

}  // namespace

CpuArch ArchFromMachine(std::string_view m) {
    if (m == "x86_64" || m == "amd64")
        return CpuArch::Amd64;
    if (m == "ia64")
        return CpuArch::Ia64;
    if (m == "aarch64" || m == "arm64")
        return CpuArch::Arm64;
    // Must follow the arm64 test, since "arm64" has this prefix too; "armv7l" ends up here.
    if (m.rfind("arm", 0) == 0)
        return CpuArch::Arm;
    if (m.size() == 4 && m[0] == 'i' && m.substr(2) == "86")
        return CpuArch::X86;
    return CpuArch::Unknown;
}

SystemFacts ReadMachineFacts(const std::filesystem::path& osRelease) {
    SystemFacts f;
    f.platform = OsPlatform::Linux;
    f.reported = {10, 0, 0};
    f.kernel = OsVersion{10, 0, 0};
    struct utsname u {};
    std::string release;
    if (::uname(&u) == 0) {
        f.arch = ArchFromMachine(u.machine);
        release = u.release;
    }
    std::string pretty, name, versionId, variant;
    std::ifstream in(osRelease);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("PRETTY_NAME=", 0) == 0)
            pretty = OsReleaseValue(line);
        else if (line.rfind("NAME=", 0) == 0)
            name = OsReleaseValue(line);
        else if (line.rfind("VERSION_ID=", 0) == 0)
            versionId = OsReleaseValue(line);
        else if (line.rfind("VARIANT_ID=", 0) == 0)
            variant = OsReleaseValue(line);
    }
    // Empty strings stand for absent keys, so an unreadable file gives "Linux" here and the kernel
    // release below.
    f.name = !pretty.empty() ? pretty : !name.empty() ? name : "Linux";
    f.version = !versionId.empty() ? versionId : release;
    f.workstation = variant.find("server") == std::string::npos;
    return f;
}

std::optional<SystemFacts> CurrentSystemFacts() {
    std::shared_ptr<const SystemFactsProvider> provider;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        // The copy keeps the provider alive if another thread replaces it meanwhile, and lets
        // Facts() run without the lock held.
        provider = g_provider;
    }
    if (provider)
        return provider->Facts();
    return ReadMachineFacts();
}

std::shared_ptr<const SystemFactsProvider> SetSystemFactsProvider(
    std::shared_ptr<const SystemFactsProvider> provider) {
    std::lock_guard<std::mutex> hold(g_lock);
    // After the swap the parameter holds the former provider, which goes back to the caller
    // instead of being destroyed under the lock.
    std::swap(g_provider, provider);
    return provider;
}

bool EnablePrivilege(int, std::string_view) {
    return true;
}

}  // namespace zeva::platform
