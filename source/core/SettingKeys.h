/*
 * Gives each setting one spelling, used both to find its value in the settings file and to find
 * its cached entry. Lookups fold ASCII case, so two names differing only in case would collide.
 * kAll lists all 27 names in the order RegisterAllSettings registers them.
 */
#pragma once

#include <array>
#include <string_view>

// The names of the settings, as they stand in the settings file; every reader and writer of a
// setting uses these, so that a misspelt name cannot quietly read a default.
namespace zelvora::setting {

// A bool, default true, like kUnlimitedConnections below.
inline constexpr std::string_view kUnlimitedUploadRate = "UnlimitedUploadRate";
inline constexpr std::string_view kUnlimitedConnections = "UnlimitedConnections";
// An int registered with the range 1 to 9999, default 10.
inline constexpr std::string_view kMaxUploadRate = "MaxUploadRate";
// An int registered with the range 4 to 9999, default 4.
inline constexpr std::string_view kMaxUploads = "MaxUploads";
// An int registered with the range 25 to 9999, default 50.
inline constexpr std::string_view kMaxConnections = "MaxConnections";
// An int registered with the range 0 to 65535, default 6881.
inline constexpr std::string_view kPort = "Port";
// A text, default empty; it differs by one letter from the bool kForceIP below, so the two are
// easy to mix up.
inline constexpr std::string_view kForcedIP = "ForcedIP";
inline constexpr std::string_view kForceIP = "ForceIP";
inline constexpr std::string_view kAskToSave = "AskToSave";
inline constexpr std::string_view kCreateSubDirs = "CreateSubDirs";
inline constexpr std::string_view kRemoveUnderscores = "RemoveUnderscores";
inline constexpr std::string_view kUseDefaultSaveDir = "UseDefaultSaveDir";
inline constexpr std::string_view kDefaultSaveDir = "DefaultSaveDir";
// An int registered with the range 0 to 2, default 0.
inline constexpr std::string_view kDownloadAlgorithm = "DownloadAlgorithm";
inline constexpr std::string_view kAutoLoad = "AutoLoad";
inline constexpr std::string_view kAutoLoadDir = "AutoLoadDir";
inline constexpr std::string_view kHistory = "History";
inline constexpr std::string_view kHistoryDir = "HistoryDir";
inline constexpr std::string_view kMinimizeToSystray = "MinimizeToSystray";
inline constexpr std::string_view kStatusMinimizeToSystray = "StatusMinimizeToSystray";
inline constexpr std::string_view kStatusOnLoad = "StatusOnLoad";
inline constexpr std::string_view kDoubleBlockMap = "DoubleBlockMap";
inline constexpr std::string_view kShowBandwidthMonitor = "ShowBandwidthMonitor";
// The four window values are ints registered with the range 0 to 65535, default 0.
inline constexpr std::string_view kWindowPosX = "WindowPosX";
inline constexpr std::string_view kWindowPosY = "WindowPosY";
inline constexpr std::string_view kWindowPosW = "WindowPosW";
inline constexpr std::string_view kWindowPosH = "WindowPosH";

// In the order of the table (and of the settings file written from scratch).
inline constexpr std::array<std::string_view, 27> kAll = {
    kUnlimitedUploadRate,
    kUnlimitedConnections,
    kMaxUploadRate,
    kMaxUploads,
    kMaxConnections,
    kPort,
    kForcedIP,
    kForceIP,
    kAskToSave,
    kCreateSubDirs,
    kRemoveUnderscores,
    kUseDefaultSaveDir,
    kDefaultSaveDir,
    kDownloadAlgorithm,
    kAutoLoad,
    kAutoLoadDir,
    kHistory,
    kHistoryDir,
    kMinimizeToSystray,
    kStatusMinimizeToSystray,
    kStatusOnLoad,
    kDoubleBlockMap,
    kShowBandwidthMonitor,
    kWindowPosX,
    kWindowPosY,
    kWindowPosW,
    kWindowPosH,
};

}  // namespace zelvora::setting
