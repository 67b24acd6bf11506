// The signals that ask a program to end (SIGTERM from a desktop session's end, SIGINT from Ctrl-C,
// SIGHUP from a closed terminal), turned into a call on the UI thread, so that the program ends
// through its own exit steps instead of vanishing mid-step.
//
// The signal handler only writes one byte to a non-blocking pipe; a notifier of the UI thread's
// event loop reads it and runs the callback there. Nothing else runs inside the handler.
#pragma once

#include <functional>

namespace zeva::platform {

// Installs the handlers alone, with no window back end needed: a signal that comes from now on is
// held until CatchExitSignals hands it to a callback (at once, if it came before). Called first
// thing in main, so that no moment of the start-up ends the program abruptly. False when the pipe
// or a handler cannot be set up (the signals then keep their default action).
bool HoldExitSignals();

// Installs the handlers and the notifier; called on the UI thread after EnsureApplication. A
// second call replaces the callback. `onSignal` runs once for each wake-up of the loop, however
// many signals came meanwhile; it must not release the signals itself. False when the pipe or a handler
// cannot be set up (the signals then keep their default action).
bool CatchExitSignals(std::function<void()> onSignal);

// Puts the default actions back and drops the callback: a signal that comes later ends the
// process at once (a second Ctrl-C while the exit steps run). Called on the UI thread.
void ReleaseExitSignals();

}  // namespace zeva::platform
