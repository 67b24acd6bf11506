// CTarnelApp: the application object. Its start-up brings the program up (the "hidden" word,
// single instance, settings, data folders) and runs the main window until the
// exit command; its exit steps stop the platform workers and release the settings.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "shell/Page.h"

namespace zeva::platform {
class SingleInstance;
class UsbMonitor;
}  // namespace zeva::platform
class CAppContext;

// Name of the single-instance lock; the crash report's file in the current folder.
inline constexpr char SINGLE_INSTANCE_NAME[] = "{39C301D5-CB21-4BFD-8F30-A722B97FF75B}";
inline constexpr char CRASH_DUMP_FILE[] = "mini.dmp";

class CTarnelApp {
public:
    // `args` are the command-line arguments after the program name; `pages` makes the main
    // window's pages. The context must outlive this object.
    CTarnelApp(CAppContext& context, std::vector<std::string> args, PageFactory pages = {});
    ~CTarnelApp();
    CTarnelApp(const CTarnelApp&) = delete;
    CTarnelApp& operator=(const CTarnelApp&) = delete;

    // The start-up sequence and the main window's run; false when the program ends without a
    // window (no settings file). A second instance asks the first to restore itself and ends
    // the process with code 0 here.
    bool InitInstance();
    // An exit request from outside the program (a session's end, Ctrl-C): the main window's exit
    // command while it exists; before it, the start-up ends without opening it. UI thread.
    void RequestExit();
    // Stops the platform workers and releases the settings. Safe to run more than once.
    int ExitInstance();

    // True when the first argument that is no switch is exactly "hidden".
    static bool IsHiddenStart(const std::vector<std::string>& args);

private:
    CAppContext& m_context;
    std::vector<std::string> m_args;
    PageFactory m_pages;
    // The first instance keeps its lock as long as the application object lives.
    std::unique_ptr<zeva::platform::SingleInstance> m_instance;
    std::unique_ptr<zeva::platform::UsbMonitor> m_monitor;
    bool m_exitRequested = false;
};
