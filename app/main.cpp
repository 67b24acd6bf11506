// The program: the process set up as a whole, the shared context, then the application object,
// which runs the main window until the exit command.
#include <string>
#include <vector>

#include "app/Pages.h"
#include "app/ProcessSetup.h"
#include "platform/window/ExitSignals.h"
#include "platform/window/Message.h"
#include "shell/AppContext.h"
#include "shell/TarnelApp.h"

int main(int argc, char** argv) {
    SetUpProcess();
    {
        CAppContext context;
        CTarnelApp app(context, std::vector<std::string>(argv + 1, argv + argc), &CreatePage);
        // The exit signals held since the start now reach the application, which ends the main
        // window's run through its exit command, or the start-up before the window exists.
        zeva::platform::CatchExitSignals([&app] { app.RequestExit(); });
        app.InitInstance();
        // The framework's own end runs the exit steps once more; they do nothing the second time.
        app.ExitInstance();
    }
    // The page view's engine stops its threads with the window back end, before the exit.
    zeva::platform::EndApplication();
    return 0;
}
