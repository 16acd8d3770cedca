/*
 * Keeps an in-process cache of named settings backed by the settings file that RegFile reads and
 * writes. Registration loads the file, reads each value by its type rule or writes the default
 * back, and appends a cache entry. Getters read only the cache, so a setting must be registered
 * before it reads anything but false, 0 or empty. Setters write the file first and then update a
 * registered entry, and the run overrides touch only the cache. One mutex guards the cache for
 * readers on any thread; the other serialises each load, change and save of the file.
 */
#include "core/Settings.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "core/RegFile.h"
#include "core/SettingKeys.h"

namespace zelvora {

namespace {

// Read buffers of the registration rules; sizes count the terminating NUL.
constexpr std::size_t kBoolBuffer = 32;
// A string of 255 bytes or more fails to read and is replaced by its default; a bool text of 32
// bytes or more reads as absent in the same way.
constexpr std::size_t kStringBuffer = 256;

// One registered setting: value holds bools as 0 or 1 and ints, and text holds strings. minimum
// and maximum are recorded for ints and zero otherwise; nothing here clamps with them after
// registration.
struct SettingEntry {
    std::string name;
    int32_t value = 0;
    std::string text;
    int32_t minimum = 0;
    int32_t maximum = 0;
};

// Where both locks are held, fileLock comes first: registration appends to the cache from inside
// WithFile.
struct Store {
    std::mutex cacheLock;  // the cache: getters come from any thread
    std::mutex fileLock;   // one read-modify-write of the file at a time
    std::vector<SettingEntry> entries;
};

Store& TheStore() {
    // Exists before anything registers and is never destroyed, so late readers still find it.
    static Store* const store = new Store();
    return *store;
}

// First case-folded match; registration appends without checking, so registering a name twice
// leaves the older entry in effect.
SettingEntry* FindEntry(std::vector<SettingEntry>& entries, std::string_view name) {
    for (SettingEntry& entry : entries) {
        if (EqualsIgnoreCase(entry.name, name))
            return &entry;
    }
    return nullptr;
}

void AppendEntry(SettingEntry entry) {
    Store& store = TheStore();
    std::lock_guard<std::mutex> guard(store.cacheLock);
    store.entries.push_back(std::move(entry));
}

// The text read rule: a text type, NUL-terminated, and the data with its NUL fits `buffer`.
bool ReadText(const RegFile& file, std::string_view name, std::size_t buffer, std::string* text) {
    const RegValue* value = file.Find(name);
    // An unterminated hex text counts as absent, as does a Dword or Other value under a string
    // name.
    if (value == nullptr || !value->terminated)
        return false;
    if (value->type != RegValue::Type::String && value->type != RegValue::Type::ExpandString) {
        return false;
    }
    // With the 256-byte buffer a 255-byte text fits and a 256-byte one does not.
    if (value->text.size() + 1 > buffer)
        return false;
    *text = value->text;
    return true;
}

const char* BoolText(bool value) {
    return value ? "true" : "false";
}

// The registration rules on a loaded file; each returns whether the file was changed.
bool RegisterBoolIn(RegFile& file, std::string_view name, bool defaultValue) {
    std::string text;
    bool changed = false;
    int32_t value = 0;
    if (ReadText(file, name, kBoolBuffer, &text)) {
        // Any readable text other than "true" in any case reads as false and stays in the file;
        // only a missing or unreadable value is overwritten with the default.
        value = EqualsIgnoreCase(text, "true") ? 1 : 0;
    } else {
        file.SetString(name, BoolText(defaultValue));
        changed = true;
        value = defaultValue ? 1 : 0;
    }
    AppendEntry(SettingEntry{std::string(name), value, {}, 0, 0});
    return changed;
}

bool RegisterIntIn(RegFile& file, std::string_view name, int32_t defaultValue, int32_t minimum,
                   int32_t maximum) {
    const RegValue* stored = file.Find(name);
    bool changed = false;
    int32_t value = defaultValue;
    // A value of another type, such as a quoted string, is replaced in the file by the default.
    if (stored != nullptr && stored->type == RegValue::Type::Dword) {
        // Clamped on the values read as unsigned 32-bit numbers; the file keeps what it holds.
        uint32_t number = stored->dword;
        // The compare is unsigned: for MaxUploads (4 to 9999) a stored 2 reads as 4 and 0xFFFFFFFF
        // as 9999.
        if (number < static_cast<uint32_t>(minimum))
            number = static_cast<uint32_t>(minimum);
        if (number > static_cast<uint32_t>(maximum))
            number = static_cast<uint32_t>(maximum);
        value = static_cast<int32_t>(number);
    } else {
        file.SetDword(name, static_cast<uint32_t>(defaultValue));
        changed = true;
    }
    AppendEntry(SettingEntry{std::string(name), value, {}, minimum, maximum});
    return changed;
}

bool RegisterStringIn(RegFile& file, std::string_view name, std::string_view defaultValue) {
    std::string text;
    bool changed = false;
    if (!ReadText(file, name, kStringBuffer, &text)) {
        file.SetString(name, defaultValue);
        changed = true;
        // The cached default is cut at a NUL, just as SetString cuts the stored one.
        text = std::string(defaultValue.substr(0, defaultValue.find('\0')));
    }
    AppendEntry(SettingEntry{std::string(name), 0, std::move(text), 0, 0});
    return changed;
}

// One read-modify-write of the file: `change` gets the loaded file and says whether it changed
// it; the file is written back only then, and never over a file that could not be read.
template <class Change>
void WithFile(Change&& change) {
    Store& store = TheStore();
    std::lock_guard<std::mutex> guard(store.fileLock);
    RegFile file(SettingsFilePath());
    // A failed Load leaves the file empty, so change then sees every value as missing and the
    // cache gets defaults, but nothing is saved.
    const bool readable = file.Load();
    // change always runs before the readability check, so its cache entries are appended even when
    // the save is skipped.
    if (change(file) && readable)
        file.Save();
}

// $HOME, else the home folder of the user's account, else the current folder.
std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    // An empty HOME is treated as unset.
    if (home != nullptr && home[0] != '\0')
        return std::string(home);
    struct passwd entry {};
    struct passwd* found = nullptr;
    // 16384 bytes hold the strings getpwuid_r fills in; a lookup that needs more fails and falls
    // back to ".".
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr) {
        return std::string(found->pw_dir);
    }
    return std::string(".");
}

}  // namespace

std::string SettingsFilePath() {
    std::string base;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/') {
        base.append(config);  // relative values are ignored, as the XDG base directory rules say
    } else {
        base.append(HomeFolder());
        base.append("/.config");
    }
    // Trailing slashes go so one separator joins the parts; a lone "/" stays, giving
    // "//Olvendi/Zelvora.reg".
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    // With HOME=/home/u and no XDG_CONFIG_HOME the path is /home/u/.config/Olvendi/Zelvora.reg.
    base.append("/Olvendi/Zelvora.reg");
    return base;
}

void RegisterBool(std::string_view name, bool defaultValue) {
    // Each single registration is its own load, plus a save when its value was missing or
    // unreadable.
    WithFile([&](RegFile& file) { return RegisterBoolIn(file, name, defaultValue); });
}

void RegisterInt(std::string_view name, int32_t defaultValue, int32_t minimum, int32_t maximum) {
    WithFile(
        [&](RegFile& file) { return RegisterIntIn(file, name, defaultValue, minimum, maximum); });
}

void RegisterString(std::string_view name, std::string_view defaultValue) {
    WithFile([&](RegFile& file) { return RegisterStringIn(file, name, defaultValue); });
}

void RegisterAllSettings() {
    // The 27 settings in the order of the table; one read and at most one write of the file
    // for all of them (each rule is the one of the single registration calls).
    WithFile([](RegFile& file) {
        bool changed = false;
        // |= calls every rule even after one reports a change, so every setting gets its cache
        // entry.
        changed |= RegisterBoolIn(file, setting::kUnlimitedUploadRate, true);
        changed |= RegisterBoolIn(file, setting::kUnlimitedConnections, true);
        changed |= RegisterIntIn(file, setting::kMaxUploadRate, 10, 1, 9999);
        changed |= RegisterIntIn(file, setting::kMaxUploads, 4, 4, 9999);
        changed |= RegisterIntIn(file, setting::kMaxConnections, 50, 25, 9999);
        changed |= RegisterIntIn(file, setting::kPort, 6881, 0, 65535);
        changed |= RegisterStringIn(file, setting::kForcedIP, "");
        changed |= RegisterBoolIn(file, setting::kForceIP, false);
        changed |= RegisterBoolIn(file, setting::kAskToSave, true);
        changed |= RegisterBoolIn(file, setting::kCreateSubDirs, true);
        changed |= RegisterBoolIn(file, setting::kRemoveUnderscores, true);
        changed |= RegisterBoolIn(file, setting::kUseDefaultSaveDir, false);
        changed |= RegisterStringIn(file, setting::kDefaultSaveDir, "");
        changed |= RegisterIntIn(file, setting::kDownloadAlgorithm, 0, 0, 2);
        changed |= RegisterBoolIn(file, setting::kAutoLoad, false);
        changed |= RegisterStringIn(file, setting::kAutoLoadDir, "");
        changed |= RegisterBoolIn(file, setting::kHistory, false);
        changed |= RegisterStringIn(file, setting::kHistoryDir, "");
        changed |= RegisterBoolIn(file, setting::kMinimizeToSystray, false);
        changed |= RegisterBoolIn(file, setting::kStatusMinimizeToSystray, false);
        changed |= RegisterBoolIn(file, setting::kStatusOnLoad, false);
        changed |= RegisterBoolIn(file, setting::kDoubleBlockMap, false);
        changed |= RegisterBoolIn(file, setting::kShowBandwidthMonitor, true);
        changed |= RegisterIntIn(file, setting::kWindowPosX, 0, 0, 65535);
        changed |= RegisterIntIn(file, setting::kWindowPosY, 0, 0, 65535);
        changed |= RegisterIntIn(file, setting::kWindowPosW, 0, 0, 65535);
        changed |= RegisterIntIn(file, setting::kWindowPosH, 0, 0, 65535);
        return changed;
    });
}

// Unregistered names read as false here, 0 from GetInt and empty from GetString.
bool GetBool(std::string_view name) {
    Store& store = TheStore();
    std::lock_guard<std::mutex> guard(store.cacheLock);
    const SettingEntry* entry = FindEntry(store.entries, name);
    return entry != nullptr && entry->value != 0;
}

int32_t GetInt(std::string_view name) {
    Store& store = TheStore();
    std::lock_guard<std::mutex> guard(store.cacheLock);
    const SettingEntry* entry = FindEntry(store.entries, name);
    return entry != nullptr ? entry->value : 0;
}

std::string GetString(std::string_view name) {
    Store& store = TheStore();
    std::lock_guard<std::mutex> guard(store.cacheLock);
    const SettingEntry* entry = FindEntry(store.entries, name);
    return entry != nullptr ? entry->text : std::string();
}

void SetBool(std::string_view name, bool value) {
    // The file is written even for a name never registered, while the cache changes only for
    // registered names; when the file cannot be read it is not saved, yet the cache still changes.
    WithFile([&](RegFile& file) {
        file.SetString(name, BoolText(value));
        return true;
    });
    Store& store = TheStore();
    std::lock_guard<std::mutex> guard(store.cacheLock);
    if (SettingEntry* entry = FindEntry(store.entries, name))
        entry->value = value ? 1 : 0;
}

void SetInt(std::string_view name, int32_t value) {
    WithFile([&](RegFile& file) {
        file.SetDword(name, static_cast<uint32_t>(value));
        return true;
    });
    Store& store = TheStore();
    std::lock_guard<std::mutex> guard(store.cacheLock);
    if (SettingEntry* entry = FindEntry(store.entries, name))
        entry->value = value;  // unclamped
}

void SetString(std::string_view name, std::string_view value) {
    // Cut at the first NUL once, so the file and the cache hold the same text.
    const std::string_view text = value.substr(0, value.find('\0'));
    WithFile([&](RegFile& file) {
        file.SetString(name, text);
        return true;
    });
    Store& store = TheStore();
    std::lock_guard<std::mutex> guard(store.cacheLock);
    if (SettingEntry* entry = FindEntry(store.entries, name))
        entry->text = std::string(text);
}

// Clears only the cache; the file stays, so registering again reads it back.
void ResetSettingsForTesting() {
    Store& store = TheStore();
    std::lock_guard<std::mutex> guard(store.cacheLock);
    store.entries.clear();
}

// Changes only the cache, never the file, so the value lasts for this process; an unknown name is
// added as a new entry with zero bounds.
void OverrideSettingForRun(std::string_view name, int32_t value) {
    Store& store = TheStore();
    std::lock_guard<std::mutex> guard(store.cacheLock);
    if (SettingEntry* entry = FindEntry(store.entries, name)) {
        entry->value = value;
    } else {
        store.entries.push_back(SettingEntry{std::string(name), value, {}, 0, 0});
    }
}

void OverrideSettingForRun(std::string_view name, std::string_view value) {
    Store& store = TheStore();
    std::lock_guard<std::mutex> guard(store.cacheLock);
    // Cut at the first NUL, as SetString does.
    const std::string text(value.substr(0, value.find('\0')));
    if (SettingEntry* entry = FindEntry(store.entries, name)) {
        entry->text = text;
    } else {
        store.entries.push_back(SettingEntry{std::string(name), 0, text, 0, 0});
    }
}

}  // namespace zelvora
