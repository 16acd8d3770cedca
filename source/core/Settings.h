#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zelvora {

// The per-user settings store: a process-wide cache in registration order, backed by the typed
// file $XDG_CONFIG_HOME/Olvendi/Zelvora.reg in regedit export syntax. Getters are safe from any
// thread; registration and setters run on the user-interface thread.

void RegisterBool(std::string_view name, bool defaultValue);
void RegisterInt(std::string_view name, int32_t defaultValue, int32_t minimum, int32_t maximum);
void RegisterString(std::string_view name, std::string_view defaultValue);
// Registers the 27 settings of the application in table order.
void RegisterAllSettings();

bool GetBool(std::string_view name);
int32_t GetInt(std::string_view name);
std::string GetString(std::string_view name);

void SetBool(std::string_view name, bool value);
void SetInt(std::string_view name, int32_t value);
void SetString(std::string_view name, std::string_view value);

// For tests and the command-line client: where the store lives, and a fresh empty cache.
std::string SettingsFilePath();
void ResetSettingsForTesting();
// Values set here are used for this run only and never written to the file
// (the command-line client's options). A name not yet in the cache is added to it; given before
// RegisterAllSettings, the override stays the first entry of its name and so keeps ruling.
void OverrideSettingForRun(std::string_view name, int32_t value);
void OverrideSettingForRun(std::string_view name, std::string_view value);

}  // namespace zelvora
