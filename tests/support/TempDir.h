#pragma once

#include <string>
#include <string_view>

namespace zelvora::test {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it when the object goes.
// Path() ends without "/"; Join("a/b") gives Path() + "/a/b".
class TempDir {
  public:
    explicit TempDir(std::string_view label = "zelvora");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    // Path() + "/" + relative.
    std::string Join(std::string_view relative) const;
    // Path() with a trailing "/", the form the engine uses for destination folders.
    std::string Folder() const { return path_ + "/"; }

    // Writes `contents` to Join(relative), creating the parent folders. Returns the full path.
    std::string WriteFile(std::string_view relative, std::string_view contents) const;
    // Reads Join(relative) whole; empty when it cannot be read.
    std::string ReadFile(std::string_view relative) const;
    bool Exists(std::string_view relative) const;
    // Creates Join(relative) and its parents. Returns the full path.
    std::string MakeFolder(std::string_view relative) const;

    // Reads or writes any file by absolute path (helpers for tests that got a path elsewhere).
    static std::string ReadWholeFile(const std::string& path);
    static bool WriteWholeFile(const std::string& path, std::string_view contents);

  private:
    std::string path_;
};

// Sets an environment variable for the lifetime of the object and restores the old value
// (or its absence) afterwards.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::string old_;
    bool hadOld_ = false;
};

// A private settings store for one test: a TempDir set as XDG_CONFIG_HOME, with the settings
// cache emptied on entry and on exit (core/Settings.h ResetSettingsForTesting).
class ScopedSettingsHome {
  public:
    ScopedSettingsHome();
    ~ScopedSettingsHome();
    ScopedSettingsHome(const ScopedSettingsHome&) = delete;
    ScopedSettingsHome& operator=(const ScopedSettingsHome&) = delete;

    const TempDir& Dir() const { return dir_; }

  private:
    TempDir dir_;
    ScopedEnv env_;
};

}  // namespace zelvora::test
