#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelvora {

// One value of the settings file, typed as the registry types it.
struct RegValue {
    enum class Type { String, ExpandString, Dword, Other };
    Type type = Type::String;
    // String and ExpandString: the text (UTF-8) up to its terminating NUL.
    std::string text;
    // String and ExpandString: whether the stored data ended with a NUL (always so for the
    // quoted form; a hex form may lack it).
    bool terminated = true;
    uint32_t dword = 0;
    // Other: the right-hand side as written ("hex:01,02"), kept when the file is rewritten.
    std::string raw;
};

// The settings key as a file in regedit export syntax:
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_CURRENT_USER\Software\Olvendi\Zelvora]
//   "ForcedIP"=""
//   "Port"=dword:00001ae1
//
// Load() reads the whole file (no handle is kept); Save() rewrites it atomically (temporary file
// in the same folder, fsync, rename, fsync of the folder). A damaged or hand-edited file never
// fails the reading: lines that cannot be read count as absent values, and without the key
// header every value is absent. Value names compare without regard to ASCII letter case; the
// first value of a name wins.
class RegFile {
  public:
    static constexpr const char* kVersionLine = "Windows Registry Editor Version 5.00";
    static constexpr const char* kKeyLine = "[HKEY_CURRENT_USER\\Software\\Olvendi\\Zelvora]";
    // Larger files are not read at all (every value absent); longer lines are skipped.
    static constexpr std::size_t kMaxFileSize = 4u << 20;
    static constexpr std::size_t kMaxLineSize = 64u << 10;

    explicit RegFile(std::string path) : path_(std::move(path)) {}

    // Reads the file. A missing file, and one too large to be ours, read as no values (true).
    // False only when the file is there but cannot be read (permissions, I/O errors): it then
    // holds no values either, and a caller should not write over it.
    bool Load();
    // Parses file contents (Load without the file; also for tests).
    void LoadFromText(std::string_view contents);

    const RegValue* Find(std::string_view name) const;
    void Set(std::string_view name, RegValue value);
    void SetString(std::string_view name, std::string_view text);
    void SetDword(std::string_view name, uint32_t value);

    // The file contents Save() writes.
    std::string ToText() const;
    // Writes the file atomically, creating its folder. False on any failure (nothing changed).
    bool Save() const;

    const std::string& Path() const { return path_; }
    const std::vector<std::pair<std::string, RegValue>>& Values() const { return values_; }

  private:
    std::string path_;
    std::vector<std::pair<std::string, RegValue>> values_;  // file order
};

// ASCII letter case folded comparison (setting and value names).
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace zelvora
