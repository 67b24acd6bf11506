// Shared set-up of the diagnosis tests: folders in a temporary tree, a clock without pauses, fresh
// settings, catalogue, token model and check-item table, and helpers that build the "Windows"
// state (registry values, stores, system folders) the checks look at.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "diagnose/CheckItemTable.h"
#include "diagnose/DiagnoseProgress.h"
#include "foundation/AppSettings.h"
#include "foundation/Event.h"
#include "foundation/Logger.h"
#include "platform/registry/Registry.h"
#include "platform/sysinfo/SysInfo.h"
#include "tests/support/SystemFactsFake.h"
#include "tests/support/TestSupport.h"
#include "tokens/ProviderCatalog.h"
#include "tokens/UKeyModel.h"

namespace zeva::test {

// No pauses (a stop still ends one) and a fixed "now".
class ZeroDelayClock : public IDiagnoseClock {
public:
    bool Pause(CEvent& stop, unsigned) const override { return stop.Wait(0); }
    std::time_t Now() const override { return now; }
    std::time_t now = 1800000000;
};

// Collects the reports of one owner, in the order they were made.
class RecordingReport : public IDiagnoseReport {
public:
    void UpdateProgress(const DiagnoseProgress& p) override {
        std::lock_guard<std::mutex> lock(mutex_);
        records_.push_back(p);
        cv_.notify_all();
    }
    std::vector<DiagnoseProgress> Records() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return records_;
    }
    bool WaitFor(size_t count, int ms = 10000) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return records_.size() >= count; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<DiagnoseProgress> records_;
};

// Ends the copies of the tool that this test started: those that run with its temporary folder.
// A copy the test started just before may still be on its way into the tool, so the search goes on
// for a moment after the last one was found.
inline void StopOwnTools(const fs::path& tmp) {
    const std::string mine = "ZEVA_TMP=" + tmp.string();
    auto now = std::chrono::steady_clock::now;
    for (auto quiet = now() + std::chrono::milliseconds(300); now() < quiet;) {
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string pid = entry.path().filename().string();
            if (pid.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::string environ = ReadFile(entry.path() / "environ");
            std::replace(environ.begin(), environ.end(), '\0', '\n');
            if ((environ + "\n").find(mine + "\n") == std::string::npos)
                continue;
            if (ReadFile(entry.path() / "cmdline").rfind("hhukcert14.exe", 0) != 0)
                continue;
            ::kill(static_cast<pid_t>(std::stol(pid)), SIGTERM);
            quiet = now() + std::chrono::milliseconds(300);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

inline constexpr char kZoneKey[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Zones\\2";
inline constexpr char kDomainsKey[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\ZoneMap\\Domains\\";
inline constexpr char kCspKey[] = "SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\";

class DiagnoseTest : public ::testing::Test {
protected:
    DiagnoseTest() {
        platform::SystemFacts facts;
        facts.platform = platform::OsPlatform::Linux;
        facts.reported = {10, 0, 0};
        facts.arch = platform::CpuArch::Amd64;
        facts.name = "Debian GNU/Linux 12 (bookworm)";
        facts_.emplace(facts);
        SetDiagnoseClock(&clock_);
        CAppSettings::DestroyInstance();
        CProviderCatalog::DestroyInstance();
        CUKeyModel::GetInstance()->Close();
        CCheckItemTable::GetInstance()->Fill();
    }
    ~DiagnoseTest() override {
        SetDiagnoseClock(nullptr);
        CAppSettings::DestroyInstance();
        CProviderCatalog::DestroyInstance();
        CUKeyModel::GetInstance()->Close();
        CLogger::DestroyInstance();
    }

    void WriteSettings(const std::string& text) {
        WriteFile(map_.appdata() / "Config" / "ZEVA-MOLT.ini", text);
        CAppSettings::DestroyInstance();
    }
    void WriteCatalog(const std::string& xml) {
        WriteFile(map_.program() / "config" / "provider.xml", xml);
        CProviderCatalog::DestroyInstance();
    }

    fs::path System32() const { return map_.system() / "C" / "Windows" / "System32"; }
    fs::path WindowsDir() const { return map_.system() / "C" / "Windows"; }
    fs::path SysWow64() const { return map_.system() / "C" / "Windows" / "SysWOW64"; }

    void SetDword(platform::RegRoot root, const std::string& key, const std::string& name, uint32_t v) {
        ASSERT_TRUE(platform::Registry().SetValue(root, key, name, platform::RegValue::Dword(v)));
    }
    // The trusted-sites zone as the check wants it.
    void SetGoodZone() {
        for (const char* name :
             {"2201", "1405", "1201", "2000", "120B", "1001", "1004", "1209", "1208", "1200"})
            SetDword(platform::RegRoot::CurrentUser, kZoneKey, name, 0);
        SetDword(platform::RegRoot::CurrentUser, kZoneKey, "270C", 3);
    }
    void RegisterCsp(const std::string& csp) {
        ASSERT_TRUE(platform::Registry().CreateKey(platform::RegRoot::LocalMachine, kCspKey + csp));
    }

    // Every check and repair may look for or start the tool; the tests take turns.
    ToolLock toolLock_;
    ScopedFolderMap map_;
    std::optional<platform::ScopedSystemFacts> facts_;
    ZeroDelayClock clock_;
};

}  // namespace zeva::test
