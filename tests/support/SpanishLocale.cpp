/*
 * Builds the es_ES.UTF-8 locale by running localedef into a temporary folder, then exposes either
 * the folder or the reason it failed. Once keeps the result in a function-local static, so the
 * first call to Folder or Problem does the build and every later call reuses it. The TempDir
 * inside lives as long as that static.
 */
#include "support/SpanishLocale.h"

#include <cstdlib>
#include <memory>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace zelvora::test {

namespace {

struct Built {
    std::unique_ptr<TempDir> dir;
    std::string folder;
    std::string problem;
};

Built Build() {
    Built built;
    const std::string localedef = ChildProcess::FindProgram("localedef");
    // An empty path means localedef was not found; folder stays empty and the reason goes to
    // problem.
    if (localedef.empty()) {
        built.problem = "localedef is not installed";
        return built;
    }
    built.dir = std::make_unique<TempDir>("zelvora-locale");
    ChildProcess::Options options;
    options.outputPath = built.dir->Join("localedef.log");
    // localedef warns (and exits 1) about harmless details of some locale sources; the locale
    // is usable when its folder was written.
    ChildProcess child(
        localedef, {"-i", "es_ES", "-f", "UTF-8", built.dir->Join(SpanishLocale::kName)}, options);
    auto ending = child.Wait(std::chrono::minutes(2));
    // Success is judged by whether LC_NUMERIC was written, not by the exit status. An empty result
    // from Wait within two minutes also fails, and the captured output is reported.
    if (!ending || !built.dir->Exists(std::string(SpanishLocale::kName) + "/LC_NUMERIC")) {
        built.problem = "localedef could not build " + std::string(SpanishLocale::kName) + ": " +
                        child.Output();
        return built;
    }
    built.folder = built.dir->Path();
    return built;
}

const Built& Once() {
    static const Built built = Build();
    return built;
}

}  // namespace

const std::string& SpanishLocale::Folder() {
    return Once().folder;
}

const std::string& SpanishLocale::Problem() {
    return Once().problem;
}

}  // namespace zelvora::test
