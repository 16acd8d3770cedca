#pragma once

#include <string>

namespace zelvora::test {

// The es_ES.UTF-8 locale (decimal comma), built once per test process with localedef into a
// private folder, so that no test depends on which locales the machine has installed. Point
// LOCPATH at Folder() and ask for kName.
class SpanishLocale {
  public:
    static constexpr const char* kName = "es_ES.UTF-8";

    // The folder that holds the built locale; empty when it could not be built (localedef or
    // the locale sources missing), with the reason in Problem().
    static const std::string& Folder();
    static const std::string& Problem();
};

}  // namespace zelvora::test
