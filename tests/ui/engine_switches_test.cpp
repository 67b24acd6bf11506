// The engine's switches the program adds to the user's own (QTWEBENGINE_CHROMIUM_FLAGS): a switch
// the user set, whatever its value, stays as the user set it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/webview/WebEngineSetup.h"

namespace {

TEST(EngineSwitches, TheUsersOwnSwitchStaysAndOnlyTheSameNameCounts) {
    const struct {
        const char* user;
        const char* added;
        const char* flags;
    } cases[] = {
        {nullptr, "--disable-gpu", "--disable-gpu"},
        {"--no-sandbox", "--disable-gpu", "--no-sandbox --disable-gpu"},
        {"--disable-gpu", "--disable-gpu", "--disable-gpu"},
        {"--disable-gpu-compositing", "--disable-gpu", "--disable-gpu-compositing --disable-gpu"},
        {"--renderer-process-limit=4", "--renderer-process-limit=1", "--renderer-process-limit=4"},
        {"--a --log-level=0 --b", "--log-level=3", "--a --log-level=0 --b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user ? c.user : "(none)");
        if (c.user)
            setenv("QTWEBENGINE_CHROMIUM_FLAGS", c.user, 1);
        else
            unsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
        zeva::platform::AddEngineSwitch(c.added);
        const char* flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
        EXPECT_EQ(std::string(flags ? flags : ""), c.flags);
    }
    unsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
}

}  // namespace
