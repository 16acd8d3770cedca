// zelvora-cli's command line, load errors, prompts and exit codes. These runs need no other
// program: the tracker named in the torrents is not there, which the client reports and
// survives.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "LoopbackSwarm.h"
#include "TestPayload.h"
#include "support/MetainfoWriter.h"
#include "support/SpanishLocale.h"

namespace zelvora::test {
namespace {

// Outcome of one client run; exitCode stays -1 when the run did not end in time.
struct CliRun {
    int exitCode = -1;
    std::string output;
    std::string errors;
};

// Starts the client through the swarm under label and waits up to kPatience, then returns the exit
// code and both output streams. A run that never ends is reported as a failure and gives an empty
// CliRun. An end by signal is flagged, but its outputs are still returned.
CliRun RunCli(LoopbackSwarm& swarm, const std::string& label, std::vector<std::string> arguments,
              std::vector<std::pair<std::string, std::string>> environment = {}) {
    ChildProcess& cli = swarm.StartCli(label, std::move(arguments), std::move(environment));
    auto ending = cli.Wait(kPatience);
    if (!ending) {
        ADD_FAILURE() << "zelvora-cli did not end\n" << Transcript(cli);
        return {};
    }
    EXPECT_TRUE(ending->Exited()) << "killed by signal " << ending->signal << Transcript(cli);
    return {ending->exitCode, cli.Output(), cli.ErrorOutput()};
}

// An announce URL on loopback at a port taken from FreePort, where nothing is expected to answer;
// the runs only need the client to survive the failed announce.
std::string DeadTracker() {
    return "http://127.0.0.1:" + std::to_string(FreePort()) + "/a";
}

// One command line and what it must produce. An empty expected string always matches, because find
// of an empty string returns 0, so "" checks nothing.
struct CommandLineCase {
    const char* name;
    std::vector<std::string> arguments;
    int exitCode;
    const char* expectedOutput;  // in standard output
    const char* expectedErrors;  // in standard error
};

class CliCommandLineTest : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CliCommandLineTest, ExitCodeAndMessage) {
    const CommandLineCase& c = GetParam();
    LoopbackSwarm swarm;
    CliRun run = RunCli(swarm, "cli", c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output << run.errors;
    // Substring checks, so an expected message may be just a prefix, such as "zelvora-cli "
    // without the version number.
    EXPECT_NE(run.output.find(c.expectedOutput), std::string::npos) << run.output;
    EXPECT_NE(run.errors.find(c.expectedErrors), std::string::npos) << run.errors;
}

// Usage errors end with 2 and a torrent that cannot be opened ends with 1; help and version end
// with 0 and write to standard output. The name field doubles as each test's name.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliCommandLineTest,
    ::testing::Values(
        CommandLineCase{"Help", {"--help"}, 0, "Uso: zelvora-cli [opciones] ARCHIVO.torrent", ""},
        CommandLineCase{"Version", {"--version"}, 0, "zelvora-cli ", ""},
        CommandLineCase{"NoFile", {}, 2, "", "falta el archivo .torrent"},
        CommandLineCase{"TwoFiles", {"a.torrent", "b.torrent"}, 2, "", "un solo archivo"},
        CommandLineCase{"PortZero", {"-p", "0", "a.torrent"}, 2, "", "puerto no válido: 0"},
        CommandLineCase{"PortTooLarge", {"--port=70000", "a.torrent"}, 2, "", "puerto no válido"},
        CommandLineCase{"PortMissingValue", {"a.torrent", "--port"}, 2, "", "necesita un valor"},
        CommandLineCase{
            "UnknownAlgorithm", {"-a", "fastest", "a.torrent"}, 2, "", "algoritmo no válido"},
        CommandLineCase{
            "NegativeUploadLimit", {"-u", "-5", "a.torrent"}, 2, "", "límite de subida no válido"},
        CommandLineCase{
            "UnknownOption", {"--turbo", "a.torrent"}, 2, "", "opción desconocida: --turbo"},
        CommandLineCase{"MissingTorrent",
                        {"/nonexistent/x.torrent"},
                        1,
                        "",
                        "Error: Error Abriendo '/nonexistent/x.torrent'"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(CliLoadTest, MalformedTorrentIsALoadError) {
    LoopbackSwarm swarm;
    // The content breaks off partway through, so loading fails; the client must exit 1 and name
    // the file in the error.
    std::string torrent = swarm.Dir().WriteFile("broken.torrent", "d8:announce3:abc4:infoX");
    CliRun run = RunCli(swarm, "cli", {"-d", swarm.Dir().MakeFolder("dl"), torrent});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.errors.find("Error: Error cargando '" + torrent + "'"), std::string::npos)
        << run.errors;
}

TEST(CliLoadTest, PathLeavingTheDownloadFolderIsRefused) {
    LoopbackSwarm swarm;
    Metainfo metainfo;
    metainfo.announce = DeadTracker();
    metainfo.name = "evil";
    metainfo.singleFile = false;
    // With name evil and path ../escaped.txt under dl/inner, the file would land at
    // dl/inner/escaped.txt. If the name were skipped, it would land at dl/escaped.txt, so both
    // places are checked below.
    metainfo.files.push_back(MetainfoFile{{"..", "escaped.txt"}, "gotcha", std::nullopt});
    std::string torrent = swarm.Dir().WriteFile("evil.torrent", MetainfoWriter::Build(metainfo));
    std::string downloads = swarm.Dir().MakeFolder("dl/inner");
    CliRun run = RunCli(swarm, "cli", {"-d", downloads, torrent});
    EXPECT_EQ(run.exitCode, 1) << run.output << run.errors;
    // Only the Error prefix is checked; the exit code and the absent files carry the test.
    EXPECT_NE(run.errors.find("Error: "), std::string::npos) << run.errors;
    EXPECT_FALSE(swarm.Dir().Exists("dl/inner/escaped.txt"));
    EXPECT_FALSE(swarm.Dir().Exists("dl/escaped.txt"));
}

TEST(CliLoadTest, CompleteDataEndsAtOnceWithoutSeed) {
    LoopbackSwarm swarm;
    TestPayload payload = TestPayload::Standard();
    std::string torrent = payload.WriteTorrent(swarm.Dir(), "t.torrent", DeadTracker());
    std::string data = swarm.Dir().MakeFolder("data");
    payload.WriteData(data);
    CliRun run = RunCli(swarm, "cli", {"-d", data, "-p", std::to_string(FreePort()), torrent});
    // The data already matches the torrent, so the run must end 0 rather than stay to seed.
    // Compare returns an empty string when every file matches.
    EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
    // Nothing was downloaded, so there is no average to tell.
    EXPECT_NE(run.output.find("Completado: interop\n"), std::string::npos) << run.output;
    EXPECT_EQ(payload.Compare(data), "");
}

// Under a Spanish locale the C library writes "1,50"; the client's sizes and percentages keep
// the decimal point all the same.
TEST(CliLoadTest, NumbersKeepTheDecimalPointUnderASpanishLocale) {
    // The Spanish locale files may not be installed; the test is then skipped with the reason
    // instead of failing.
    if (SpanishLocale::Folder().empty())
        GTEST_SKIP() << SpanishLocale::Problem();
    LoopbackSwarm swarm;
    TestPayload payload = TestPayload::Standard();
    std::string torrent = payload.WriteTorrent(swarm.Dir(), "t.torrent", DeadTracker());
    std::string data = swarm.Dir().MakeFolder("data");
    payload.WriteData(data);
    const std::string locale = SpanishLocale::kName;
    // With LOCPATH the C library keeps the locale search path for the life of the process, which
    // a leak-checking build of the client would report as its own.
    const std::string suppressions = swarm.Dir().WriteFile("lsan.supp", "leak:__argz_add_sep\n");
    // An existing non-empty LSAN_OPTIONS is kept and the suppression is appended after a colon;
    // when it is unset or empty, the value is just suppressions=... alone.
    const char* leakOptions = std::getenv("LSAN_OPTIONS");
    CliRun run = RunCli(swarm, "cli", {"-d", data, "-p", std::to_string(FreePort()), torrent},
                        {{"LOCPATH", SpanishLocale::Folder()},
                         {"LANG", locale},
                         {"LC_ALL", locale},
                         {"LANGUAGE", "es"},
                         {"LSAN_OPTIONS", (leakOptions != nullptr && *leakOptions != '\0'
                                               ? std::string(leakOptions) + ":"
                                               : std::string()) +
                                              "suppressions=" + suppressions}});
    EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
    EXPECT_NE(run.output.find("100.00%"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(" MB) en "), std::string::npos) << run.output;
    // Any digit, comma, digit sequence in the output would be a number written with the locale's
    // decimal comma.
    EXPECT_FALSE(std::regex_search(run.output, std::regex("[0-9],[0-9]"))) << run.output;
}

// A data file longer than the torrent says: the client asks before cutting it.
TEST(CliLoadTest, ResizePromptFollowsYesAndNo) {
    LoopbackSwarm swarm;
    TestPayload payload("resize", {{"one.bin", 100000}, {"two.bin", 5000}});
    std::string torrent = payload.WriteTorrent(swarm.Dir(), "t.torrent", DeadTracker());
    std::string data = swarm.Dir().MakeFolder("data");
    payload.WriteData(data);
    const std::string longer = data + "/resize/two.bin";
    const std::string original = TempDir::ReadWholeFile(longer);
    // two.bin now holds 14 bytes more than the torrent says it should.
    TempDir::WriteWholeFile(longer, original + "trailing bytes");

    // Without --yes the client warns, aborts with 1 and leaves the longer file untouched.
    CliRun refused = RunCli(swarm, "no", {"-d", data, "-p", std::to_string(FreePort()), torrent});
    EXPECT_EQ(refused.exitCode, 1) << refused.output << refused.errors;
    EXPECT_NE(refused.errors.find("Aviso: "), std::string::npos) << refused.errors;
    EXPECT_NE(refused.errors.find("Abortado"), std::string::npos) << refused.errors;
    EXPECT_EQ(TempDir::ReadWholeFile(longer), original + "trailing bytes");

    CliRun accepted =
        RunCli(swarm, "yes", {"--yes", "-d", data, "-p", std::to_string(FreePort()), torrent});
    EXPECT_EQ(accepted.exitCode, 0) << accepted.output << accepted.errors;
    EXPECT_EQ(payload.Compare(data), "") << accepted.output << accepted.errors;
}

// A data file that cannot be opened ends the run at once with the error, instead of waiting
// for a download that cannot be stored.
TEST(CliLoadTest, DataFileThatCannotBeOpenedEndsWithAnError) {
    LoopbackSwarm swarm;
    TestPayload payload("blocked", {{"one.bin", 100000}});
    std::string torrent = payload.WriteTorrent(swarm.Dir(), "t.torrent", DeadTracker());
    std::string data = swarm.Dir().MakeFolder("data");
    // A folder where one.bin should be makes opening it for writing fail; the error names the file
    // only as one.bin.
    swarm.Dir().MakeFolder("data/blocked/one.bin");  // a folder where the file should be
    CliRun run = RunCli(swarm, "cli", {"-d", data, "-p", std::to_string(FreePort()), torrent});
    EXPECT_EQ(run.exitCode, 1) << run.output << run.errors;
    EXPECT_NE(run.errors.find("Error abriendo 'one.bin' para escritura"), std::string::npos)
        << run.errors;
}

}  // namespace
}  // namespace zelvora::test
