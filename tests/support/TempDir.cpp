/*
 * Gives each test a private folder, a temporary environment variable and a private settings store.
 * TempDir creates its folder with mkdtemp in the constructor and removes it recursively in the
 * destructor, ignoring every error. ScopedSettingsHome builds its TempDir first, then points
 * XDG_CONFIG_HOME at it through ScopedEnv, and empties the settings cache on entry and exit.
 */
#include "support/TempDir.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "core/Settings.h"

namespace zelvora::test {

namespace fs = std::filesystem;

TempDir::TempDir(std::string_view label) {
    const char* base = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp.
    std::string pattern = (base != nullptr && *base != '\0') ? base : "/tmp";
    pattern += "/";
    pattern += label;
    pattern += "-XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so it needs a mutable, null-terminated copy of the
    // pattern.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed for " + pattern);
    }
    path_ = buffer.data();
}

TempDir::~TempDir() {
    // Collects errors and never checks them, so the destructor does not throw.
    std::error_code ignored;
    // Folders a test made read-only would stop remove_all; open them up first.
    for (auto it = fs::recursive_directory_iterator(path_, ignored);
         !ignored && it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        if (it->is_directory(ignored)) {
            // Adds owner read, write and execute without removing other bits; the walk stops at
            // the first error.
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
    }
    // The iterator does not visit the top folder itself, so that folder is opened up separately.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

std::string TempDir::Join(std::string_view relative) const {
    std::string full = path_;
    full += "/";
    full += relative;
    return full;
}

std::string TempDir::WriteFile(std::string_view relative, std::string_view contents) const {
    std::string full = Join(relative);
    std::error_code ignored;
    // Errors creating the parent are ignored; such a failure surfaces as the write failing and
    // throwing.
    fs::create_directories(fs::path(full).parent_path(), ignored);
    if (!WriteWholeFile(full, contents)) {
        throw std::runtime_error("cannot write " + full);
    }
    return full;
}

std::string TempDir::ReadFile(std::string_view relative) const {
    return ReadWholeFile(Join(relative));
}

bool TempDir::Exists(std::string_view relative) const {
    std::error_code ignored;
    return fs::exists(Join(relative), ignored);
}

std::string TempDir::MakeFolder(std::string_view relative) const {
    std::string full = Join(relative);
    std::error_code ignored;
    fs::create_directories(full, ignored);
    return full;
}

std::string TempDir::ReadWholeFile(const std::string& path) {
    std::string contents;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    // A missing or unreadable file gives an empty string, the same as an empty file.
    if (file == nullptr)
        return contents;
    char buffer[65536];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        contents.append(buffer, n);
    std::fclose(file);
    return contents;
}

bool TempDir::WriteWholeFile(const std::string& path, std::string_view contents) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool written = std::fwrite(contents.data(), 1, contents.size(), file) == contents.size();
    // fclose runs even when fwrite came up short, and either failure gives false.
    return (std::fclose(file) == 0) && written;
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // Remembers whether the variable existed, so the destructor unsets it instead of setting it to
    // an empty value.
    if (const char* old = std::getenv(name); old != nullptr) {
        old_ = old;
        hadOld_ = true;
    }
    ::setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (hadOld_) {
        ::setenv(name_.c_str(), old_.c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

ScopedSettingsHome::ScopedSettingsHome()
    : dir_("zelvora-settings"), env_("XDG_CONFIG_HOME", dir_.Path()) {
    // Runs after env_ has pointed XDG_CONFIG_HOME at the new folder, so settings read afterwards
    // come from there.
    ResetSettingsForTesting();
}

ScopedSettingsHome::~ScopedSettingsHome() {
    // Runs before env_ and dir_ are destroyed, so the cache is emptied while the variable still
    // points at the folder and the folder still exists.
    ResetSettingsForTesting();
}

}  // namespace zelvora::test
