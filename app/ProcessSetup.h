// The one step that puts the whole process in place before the application object runs: every
// process-wide hook and every real service, in the order each needs the one before it.
#pragma once

// Called first thing in main, once. Leaves the window back end running, the exit signals held
// (CatchExitSignals hands them on), the crash report armed and the plug-in service's plain port
// open when it can be.
void SetUpProcess();
