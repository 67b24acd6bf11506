// The browser engine's set-up that needs none of the engine's libraries: its command-line
// switches, its quiet diagnostics and the shared GL context it draws with. The program does this
// without loading the engine, so that a hidden start maps neither the engine nor the GL drivers.
#pragma once

namespace zeva::platform {

// Adds a switch to the engine's command line, which the engine reads when it starts (with the
// first page view). Switches the user set in QTWEBENGINE_CHROMIUM_FLAGS stay and come first.
void AddEngineSwitch(const char* name);

// The engine's switches and its quiet terminal; call before the application object exists.
void PrepareEngineSwitches();

// The context every GL context of the engine shares, made once the application object exists and
// before the engine's library is loaded (what Qt makes at start when asked to share contexts).
// Where the window system gives no GL context, the engine is told to render without GPU rather
// than find out and warn.
void ShareGlContextsForEngine();

}  // namespace zeva::platform
