/*
 * Chooses the per-user runtime folder from the environment and hands it out only after checking
 * that it is a real directory owned by the effective user, with no access for group or others.
 */
#include "engine/RuntimeDir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace zelvora {

namespace {
std::string EnvironmentFolder(const char* name) {
    const char* value = std::getenv(name);
    // An unset or relative value is ignored; trailing slashes are cut, but a lone "/" is kept.
    if (value == nullptr || value[0] != '/')
        return {};
    std::string folder = value;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}
}  // namespace

bool RuntimeDir::EnsurePrivateFolder(const std::string& folder) {
    // EEXIST is accepted so that an existing path still goes through the checks below.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat info {};
    // lstat does not follow a symbolic link, so a link here fails S_ISDIR.
    if (::lstat(folder.c_str(), &info) != 0)
        return false;
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return false;
    if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
        return false;
    return true;
}

std::string RuntimeDir::Path() {
    std::string base = EnvironmentFolder("XDG_RUNTIME_DIR");
    std::string folder;
    if (!base.empty()) {
        folder = base + "/zelvora";
    } else {
        base = EnvironmentFolder("TMPDIR");
        if (base.empty())
            base = "/tmp";
        // The uid in the name keeps users apart in a shared temporary folder.
        folder = base + "/zelvora-" + std::to_string(::geteuid());
    }
    if (!EnsurePrivateFolder(folder))
        return {};
    return folder + "/";
}

}  // namespace zelvora
