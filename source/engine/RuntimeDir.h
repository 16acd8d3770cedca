#pragma once

#include <string>

namespace zelvora {

// The private per-user folder for lock files and the single-instance hand-over file:
// $XDG_RUNTIME_DIR/zelvora/, or else zelvora-<uid> in the temporary folder, created with mode
// 0700. A folder that exists but is not ours (other owner, a symbolic link, not a folder) is
// never used, so nobody else can place or watch our lock files.
class RuntimeDir {
  public:
    // The folder with a trailing "/"; empty when no safe folder could be made. Read again on
    // every call, so a changed environment (tests) takes effect at once.
    static std::string Path();

    // Creates `folder` with mode 0700 when missing; true when it is then a real folder of the
    // effective user with no access for others (the mode is narrowed when it was wider).
    static bool EnsurePrivateFolder(const std::string& folder);
};

}  // namespace zelvora
