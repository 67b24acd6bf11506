// Qt and the system's font library are not built with the sanitizers.
//  - The font library keeps its caches until the process ends; those are not our leaks.
//  - Qt's own threads (font loading, the platform layer) synchronise in ways the thread
//    sanitizer cannot see; only the memory calls made from inside those libraries are ignored,
//    so a race in our code is still reported.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libQt6Core.so.6\n"
           "called_from_lib:libQt6Gui.so.6\n"
           "called_from_lib:libQt6Widgets.so.6\n"
           "called_from_lib:libfontconfig.so.1\n"
           "called_from_lib:libglib-2.0.so.0\n";
}
