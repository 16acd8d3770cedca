#pragma once

namespace zelvora::test {

// Reports that come from the system's uninstrumented libraries, not from our code: font and
// message-bus libraries keep caches for the life of the process, and Qt's image thread pool
// synchronises through futexes the thread sanitizer cannot see (its threads' event dispatchers
// allocate through GLib, whose hand-over of memory between threads is just as invisible). Used
// by the GUI test program itself and handed to the program processes it starts.
inline constexpr const char kLeakSuppressions[] =
    "leak:libfontconfig\n"
    "leak:libharfbuzz\n"
    "leak:libfreetype\n"
    "leak:libglib\n"
    "leak:libdbus\n";

// The progress bar hands a worker's update to its own thread with QMetaObject::invokeMethod: Qt
// posts the queued functor under its event-queue lock, a futex the sanitizer cannot see either,
// so the functor's first read on the receiving side looks like a race with its allocation.
inline constexpr const char kThreadSuppressions[] =
    "called_from_lib:libQt6Core.so.6\n"
    "called_from_lib:libQt6Gui.so.6\n"
    "called_from_lib:libglib-2.0.so.0\n"
    "race:ProgressBar::ShowStaticFill\n";

}  // namespace zelvora::test
