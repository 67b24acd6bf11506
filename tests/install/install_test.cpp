// The installed program as a user meets it: a full `cmake --install` into a temporary prefix, and
// the launcher PREFIX/bin/zeva-molt started for a user whose home is empty. Its first start leaves
// what the installer would (settings, offline page, driver spares, installed values, autostart
// entry), each the packaged one; a second start changes none of it; the about window of the
// installed program shows the project's version.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTimer>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "foundation/AppSettings.h"
#include "foundation/Constants.h"
#include "foundation/Util.h"
#include "platform/registry/Registry.h"
#include "shell/dialogs/AboutDlg.h"
#include "shell/dialogs/ConfigDlg.h"
#include "tests/support/TestAppContext.h"
#include "tests/support/TestSupport.h"

extern char** environ;

namespace zeva::test {
namespace {

using namespace std::chrono_literals;
using namespace zeva::platform;
using Clock = std::chrono::steady_clock;

// The plug-in service's answer to one request: what came back before the server closed.
std::string Ask(int port, const std::string& body) {
    int fd = ConnectLoopback(static_cast<uint16_t>(port));
    if (fd < 0)
        return {};
    timeval wait{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::string request =
        "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain;charset=UTF-8\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    std::string got;
    if (SendAll(fd, request)) {
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
            got.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return got;
}

// Every file under `folder` with its bytes and time of change, less what a platform server sent
// (icons, notice page): that cache is the platform's, not the installer's.
std::map<std::string, std::pair<std::string, fs::file_time_type>> Snapshot(const fs::path& folder) {
    std::map<std::string, std::pair<std::string, fs::file_time_type>> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = fs::relative(it->path(), folder).string();
        if (name.starts_with("zeva-molt/ZEVA/Image/") || name.starts_with("zeva-molt/ZEVA/Temp/"))
            continue;
        if (it->is_regular_file())
            files[name] = {ReadFile(it->path()), it->last_write_time()};
    }
    return files;
}

class Installed : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        const std::string command = std::string(ZEVA_TEST_CMAKE) + " --install " + ZEVA_TEST_BUILD_DIR +
                                    " --prefix " + Prefix().string() + " >" +
                                    (Root() / "install.log").string() + " 2>&1";
        installed_ = std::system(command.c_str()) == 0;
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static const fs::path& Root() { return dir_->path(); }
    static fs::path Prefix() { return Root() / "prefix"; }
    static fs::path ProgramFolder() { return Prefix() / "lib" / "zeva-molt"; }
    static fs::path Home() { return Root() / "home"; }
    static fs::path AppData() { return Home() / ".config" / "zeva-molt"; }
    static fs::path UserRoot() { return Home() / ".local" / "share" / "zeva-molt" / "root"; }
    static fs::path AutostartEntry() { return Home() / ".config" / "autostart" / "zeva-molt.desktop"; }

    void SetUp() override { ASSERT_TRUE(installed_) << ReadFile(Root() / "install.log"); }

    // Starts the installed launcher hidden, offscreen, with nothing of this process's folders or
    // display, and waits until the plug-in service answers. The process id, or -1.
    pid_t Start(std::string* why) {
        fs::create_directories(Home());
        fs::create_directories(Root() / "tmp");
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string_view v(*e);
            if (v.starts_with("ZEVA_") || v.starts_with("HOME=") || v.starts_with("XDG_") ||
                v.starts_with("DISPLAY=") || v.starts_with("WAYLAND_DISPLAY=") ||
                v.starts_with("QT_QPA_PLATFORM=") || v.starts_with("TMPDIR="))
                continue;
            env.emplace_back(v);
        }
        const int plain = FreeLoopbackPort();
        int tls = FreeLoopbackPort();
        while (tls == plain && tls > 0)  // the two ports must differ
            tls = FreeLoopbackPort();
        for (std::string add :
             {"HOME=" + Home().string(), "TMPDIR=" + (Root() / "tmp").string(),
              std::string("QT_QPA_PLATFORM=offscreen"), std::string("QTWEBENGINE_DISABLE_SANDBOX=1"),
              "ZEVA_PLUGIN_PORT=" + std::to_string(plain), "ZEVA_PLUGIN_TLS_PORT=" + std::to_string(tls)})
            env.push_back(add);
        const fs::path launcher = Prefix() / "bin" / "zeva-molt";
        const fs::path output = Root() / "program.out";
        const pid_t pid = SpawnWithOutput(launcher, {"hidden"}, env, output);
        if (pid < 0) {
            *why = "cannot start " + launcher.string();
            return -1;
        }
        const auto end = Clock::now() + 60s;
        while (Clock::now() < end) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                *why = "the program ended during start-up:\n" + ReadFile(output);
                return -1;
            }
            if (Ask(plain, R"({"ZEVAFunctionID":63})").starts_with("HTTP/1.1 200 OK"))
                return pid;
            std::this_thread::sleep_for(100ms);
        }
        StopProcess(pid, 10s);
        *why = "the plug-in service did not answer:\n" + ReadFile(output);
        return -1;
    }

    static std::optional<std::string> Value(RegRoot root, const std::string& key, const std::string& name) {
        std::optional<RegValue> v = Registry(UserRoot() / "Registry").GetValue(root, key, name);
        return v ? std::optional<std::string>(v->AsString()) : std::nullopt;
    }

    static inline TempDir* dir_ = nullptr;
    static inline bool installed_ = false;
};

TEST_F(Installed, FirstStartLeavesWhatTheInstallerWouldAndASecondStartChangesNothing) {
    // What the full install holds, and what it leaves to the demo component.
    for (const char* file :
         {"bin/zeva-molt", "bin/zeva-trust-cert", "lib/zeva-molt/zeva-molt", "lib/zeva-molt/zeva-reg",
          "lib/zeva-molt/config/ZEVA-MOLT.ini", "lib/zeva-molt/config/service.html",
          "lib/zeva-molt/skin/default/about.xml", "share/applications/zeva-molt.desktop",
          "share/icons/hicolor/16x16/apps/zeva-molt.png", "share/icons/hicolor/128x128/apps/zeva-molt.png"})
        EXPECT_TRUE(fs::exists(Prefix() / file)) << file;
    for (const char* file : {"zeva-token", "zeva-platform-server", "libzeva_skf.so", "KL_CSPBase.dll",
                             "zeva-regsvr32", "hhukcert14", "zeva-molt-renewal"})
        EXPECT_FALSE(fs::exists(ProgramFolder() / file)) << file;
    ASSERT_FALSE(fs::exists(Home()));

    std::string why;
    pid_t pid = Start(&why);
    ASSERT_GT(pid, 0) << why;
    StopProcess(pid, 10s);

    // The packaged files, copied into the user's roaming folder.
    EXPECT_EQ(ReadFile(AppData() / "Config" / "ZEVA-MOLT.ini"),
              ReadFile(ProgramFolder() / "config" / "ZEVA-MOLT.ini"));
    EXPECT_EQ(ReadFile(AppData() / "ZEVA" / "Data" / "service.html"),
              ReadFile(ProgramFolder() / "config" / "service.html"));
    EXPECT_NE(ReadFile(AppData() / "ZEVA" / "Data" / "service.html").find("<html"), std::string::npos);
    int spares = 0;
    for (const auto& entry : fs::recursive_directory_iterator(ProgramFolder() / "ZEVA" / "Driver")) {
        const fs::path rel = fs::relative(entry.path(), ProgramFolder() / "ZEVA" / "Driver");
        if (!entry.is_regular_file() || *rel.begin() == "reg")
            continue;
        ++spares;
        EXPECT_EQ(ReadFile(AppData() / "ZEVA" / "Driver" / rel), ReadFile(entry.path())) << rel;
    }
    EXPECT_GT(spares, 0);
    EXPECT_FALSE(fs::exists(AppData() / "ZEVA" / "Driver" / "reg"));

    // The installed values: the project's version, and the program file behind the launcher.
    const std::string key = std::string(REG_APP_KEY) + APP_NAME;
    const std::string program = fs::canonical(ProgramFolder() / "zeva-molt").string();
    EXPECT_EQ(Value(RegRoot::LocalMachine, key, "Version"), ZEVA_TEST_PROJECT_VERSION);
    EXPECT_EQ(Value(RegRoot::LocalMachine, key, "Path"), program);

    // The packaged settings turn auto-run on: the value the options window writes, and its entry.
    EXPECT_EQ(Value(RegRoot::CurrentUser, REG_RUN_KEY, APP_NAME), program + " hidden");
    const std::string entry = ReadFile(AutostartEntry());
    EXPECT_NE(entry.find("\nExec=\"" + program + "\" \"hidden\"\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nTryExec=" + program + "\n"), std::string::npos) << entry;

    // A second start finds everything in place and changes none of it.
    const auto config = Snapshot(Home() / ".config");
    const auto registry =
        ReadFile(UserRoot() / "Registry" / "HKLM.dat") + ReadFile(UserRoot() / "Registry" / "HKCU.dat");
    pid = Start(&why);
    ASSERT_GT(pid, 0) << why;
    StopProcess(pid, 10s);
    EXPECT_EQ(Snapshot(Home() / ".config"), config);
    EXPECT_EQ(ReadFile(UserRoot() / "Registry" / "HKLM.dat") + ReadFile(UserRoot() / "Registry" / "HKCU.dat"),
              registry);
}

TEST_F(Installed, WhatTheUserChangedStaysAcrossStarts) {
    // Auto-run turned off in the options window, and the user's own offline page.
    fs::create_directories(AppData() / "Config");
    fs::create_directories(AppData() / "ZEVA" / "Data");
    WriteFile(AppData() / "Config" / "ZEVA-MOLT.ini", "[ZEVA-MOLT]\nAutoRun=false\n");
    WriteFile(AppData() / "ZEVA" / "Data" / "service.html", "<p>mine</p>");
    fs::remove(AutostartEntry());
    std::string why;
    pid_t pid = Start(&why);
    ASSERT_GT(pid, 0) << why;
    StopProcess(pid, 10s);
    EXPECT_EQ(ReadFile(AppData() / "Config" / "ZEVA-MOLT.ini"), "[ZEVA-MOLT]\nAutoRun=false\n");
    EXPECT_EQ(ReadFile(AppData() / "ZEVA" / "Data" / "service.html"), "<p>mine</p>");
    EXPECT_FALSE(fs::exists(AutostartEntry()));
}

TEST_F(Installed, PackagedSettingsNameNoPlatformServerButTheBuildsOwn) {
    // A real installation must not send its log-in to whatever listens on a port of the machine:
    // every platform address is empty unless the build was given a deployment's server.
    ScopedFolderMap folders;
    ScopedEnv program("ZEVA_PROGRAM_DIR", ProgramFolder().string());
    CAppSettings::DestroyInstance();
    CAppSettings* settings = CAppSettings::GetInstance();
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->INTERFACEIP, ZEVA_TEST_PLATFORM_HOST);
    EXPECT_EQ(settings->PLATFORMIP, ZEVA_TEST_PLATFORM_HOST);
    EXPECT_EQ(settings->INTERFACEPORT, ZEVA_TEST_PLATFORM_PORT);
    EXPECT_EQ(settings->PLATFORMPORT, ZEVA_TEST_PLATFORM_PORT);
    EXPECT_EQ(settings->GetProjectID(), ZEVA_TEST_PROJECT_ID);
    EXPECT_EQ(settings->GetDelayIP(), "");
    CAppSettings::DestroyInstance();
    // What was read is the installed file (no user copy exists here), which names the build's
    // server, and the demo's server, port and project are nowhere in a default build's package.
    const std::string text = ReadFile(ProgramFolder() / "config" / "ZEVA-MOLT.ini");
    EXPECT_NE(text.find("\nINTERFACEPORT=" + std::to_string(ZEVA_TEST_PLATFORM_PORT) + "\n"),
              std::string::npos);
    if (std::string(ZEVA_TEST_PLATFORM_HOST).empty()) {
        for (const char* demo : {"=8080", "=8081", "DEMO"})
            EXPECT_EQ(text.find(demo), std::string::npos) << demo;
    }
}

TEST_F(Installed, TheAboutWindowShowsTheProjectVersion) {
    // The installed program's skin over the registry its first start wrote.
    std::string why;
    if (!fs::exists(UserRoot() / "Registry")) {
        pid_t pid = Start(&why);
        ASSERT_GT(pid, 0) << why;
        StopProcess(pid, 10s);
    }
    ScopedFolderMap folders;
    ScopedEnv program("ZEVA_PROGRAM_DIR", ProgramFolder().string());
    ScopedEnv root("ZEVA_SYSTEM_ROOT", UserRoot().string());
    TestAppContext context;
    CAboutDlg about(context);
    about.Create(0, "", 0x96C80000, 0);
    dui::CControlUI* version = about.PaintManager().FindControl("txt_version");
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->GetText(), std::string("版本 V") + ZEVA_TEST_PROJECT_VERSION);
    QTimer::singleShot(0, [&] { about.Close(1); });
    EXPECT_EQ(about.ShowModal(), 1);
}

}  // namespace
}  // namespace zeva::test
