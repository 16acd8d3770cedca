#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelvora {

// The command line of zelvora-cli. Values left unset keep what the settings store says.
class CliOptions {
  public:
    enum class Action { Run, Help, Version, Invalid };

    static CliOptions Parse(const std::vector<std::string>& arguments);
    static std::string Usage();

    Action action = Action::Invalid;
    std::string error;  // why the command line was refused (Action::Invalid)
    std::string torrentPath;
    std::string downloadDir;                // empty: the current folder
    std::optional<int32_t> port;            // 1..65535
    std::optional<int32_t> uploadLimitKiB;  // 0 = unlimited
    std::optional<int32_t> algorithm;       // DownloadAlgorithm: 0 rarest, 1 random, 2 sequential
    bool seed = false;
    bool answerYes = false;
    bool quiet = false;
};

}  // namespace zelvora
