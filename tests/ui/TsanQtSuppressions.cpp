// ThreadSanitizer sees only instrumented code. Qt's raster engine hands large fills to its own
// thread pool and synchronises with primitives the sanitizer cannot observe, so the memory
// and lock calls made from inside the Qt libraries would be reported as races between Qt and
// Qt. Only calls made from those libraries are silenced; every access made by our own code is
// still checked (a map cell written without its lock is reported).
extern "C" const char* __tsan_default_suppressions();

extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libQt6Core.so.6\n"
           "called_from_lib:libQt6Gui.so.6\n"
           "called_from_lib:libQt6Widgets.so.6\n";
}
