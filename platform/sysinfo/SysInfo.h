// Facts about the operating system: name, version, processor architecture, product type.
//
// The program's code asks Windows version questions. SystemFacts answers them in Windows terms:
// `reported` is what the version query of an ordinary program reports and `kernel` what the
// kernel itself reports (on Windows 10 an ordinary program is told 6.2 while the kernel says
// 10.0). On this Linux machine the facts come from uname and /etc/os-release; the Windows
// version of a Linux machine is 10.0 (the level this build stands for), its platform is Linux
// and its name is the distribution's own ("Debian GNU/Linux 12 (bookworm)").
//
// Tests install fixed facts with ScopedSystemFacts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zeva::platform {

enum class CpuArch { X86, Amd64, Ia64, Arm, Arm64, Unknown };
enum class OsPlatform { Windows9x, WindowsNt, Linux };

struct OsVersion {
    uint32_t major = 0, minor = 0, build = 0;
};

struct SystemFacts {
    OsPlatform platform = OsPlatform::Linux;
    OsVersion reported;               // the version query of an ordinary program
    std::optional<OsVersion> kernel;  // the kernel's own version; nullopt when it cannot be asked
    bool workstation = true;          // product type: workstation or server
    CpuArch arch = CpuArch::Unknown;  // native processor architecture
    std::string name;                 // the system's own name ("Debian GNU/Linux 12 (bookworm)")
    std::string version;              // its version text ("12"), or the kernel release
};

class SystemFactsProvider {
public:
    virtual ~SystemFactsProvider() = default;
    // nullopt when the facts cannot be read (every version query failed).
    virtual std::optional<SystemFacts> Facts() const = 0;
};

// The facts from the installed provider, or this machine's own.
std::optional<SystemFacts> CurrentSystemFacts();

// This machine's facts, read from uname and the given os-release file.
SystemFacts ReadMachineFacts(const std::filesystem::path& osRelease = "/etc/os-release");

// The architecture of a uname machine text ("x86_64" -> Amd64, "aarch64" -> Arm64, ...).
CpuArch ArchFromMachine(std::string_view machine);

// Puts `provider` in place (nullptr: this machine's facts) and returns the one it replaces. Tests
// install fixed facts this way (tests/support/SystemFactsFake.h).
std::shared_ptr<const SystemFactsProvider> SetSystemFactsProvider(
    std::shared_ptr<const SystemFactsProvider> provider);

// Process privileges do not exist here: enabling one is a no-op that succeeds.
bool EnablePrivilege(int processId, std::string_view privilegeName);

}  // namespace zeva::platform
