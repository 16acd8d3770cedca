// Lexicon::Parse of generated metainfo files with 10 000, 50 000 and 100 000 files, plus the
// metainfo loader's lookups (one per file and path component). Prints MB/s and the cost per
// file at each size relative to the smallest, which stays near 1 when the work grows linearly.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/Lexicon.h"

namespace {

// Bencodes a byte string with its length in bytes; "bench" becomes "5:bench".
std::string Str(const std::string& bytes) {
    return std::to_string(bytes.size()) + ":" + bytes;
}

// A multi-file metainfo: files in 100 folders, two path components each, one piece per file.
const std::string& Metainfo(int files) {
    // One text is built per file count and shared by all three benchmarks and by main's size
    // printout. References stay valid because std::map nodes never move. An empty entry means the
    // text is not built yet.
    static std::map<int, std::string> cache;
    std::string& text = cache[files];
    if (!text.empty())
        return text;
    text = "d8:announce" + Str("http://127.0.0.1:6969/announce") + "4:infod5:filesl";
    for (int i = 0; i < files; ++i) {
        // Worked example: i = 1234 gives length 2234 and the path folder34/file1234.bin, since i %
        // 100 spreads the files over 100 folders.
        text += "d6:lengthi" + std::to_string(1000 + i) + "e4:pathl" +
                Str("folder" + std::to_string(i % 100)) + Str("file" + std::to_string(i) + ".bin") +
                "ee";
    }
    // The pieces value is filler of 20 bytes per file, so 100000 files make 2 000 000 bytes. Only
    // parsing is measured, not hash checking.
    text += "e4:name" + Str("bench") + "12:piece lengthi16384e6:pieces" +
            Str(std::string(20 * static_cast<std::size_t>(files), 'h')) + "ee";
    return text;
}

// The timed part is construction, Parse and GetInfoHash. Destruction is paused out here and
// measured on its own in BM_LexiconDestroy.
void BM_LexiconParse(benchmark::State& state) {
    const std::string& input = Metainfo(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto lexicon = std::make_unique<zelvora::Lexicon>();
        lexicon->Parse(input);
        benchmark::DoNotOptimize(lexicon->GetInfoHash());
        state.PauseTiming();
        lexicon.reset();
        state.ResumeTiming();
    }
    // This produces the bytes_per_second counter that CollectingReporter reads for
    // BM_LexiconParse.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(input.size()));
    state.counters["files"] = static_cast<double>(state.range(0));
}

// This is the mirror of BM_LexiconParse: parsing is paused out, and only the reset that destroys
// the parsed lexicon is timed.
void BM_LexiconDestroy(benchmark::State& state) {
    const std::string& input = Metainfo(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        auto lexicon = std::make_unique<zelvora::Lexicon>();
        lexicon->Parse(input);
        state.ResumeTiming();
        lexicon.reset();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(input.size()));
}

// What the metainfo loader asks for every file.
void BM_LoaderLookups(benchmark::State& state) {
    const int files = static_cast<int>(state.range(0));
    // The lexicon is parsed once, outside the timed loop, so each iteration times lookups only.
    zelvora::Lexicon lexicon;
    lexicon.Parse(Metainfo(files));
    // The longest key, "info.files.99999.path.count", fits in 64 bytes with room to spare.
    char key[64];
    for (auto _ : state) {
        int64_t total = 0;
        // Each file takes one length lookup, one count lookup and two component lookups, so 100000
        // files make 400000 lookups per iteration.
        for (int i = 0; i < files; ++i) {
            std::snprintf(key, sizeof key, "info.files.%d.length", i);
            total += lexicon.GetInt64(key);
            std::snprintf(key, sizeof key, "info.files.%d.path.count", i);
            const int components = lexicon.GetInt(key);
            for (int c = 0; c < components; ++c) {
                std::snprintf(key, sizeof key, "info.files.%d.path.%d", i, c);
                total += static_cast<int64_t>(lexicon.GetString(key).size());
            }
        }
        benchmark::DoNotOptimize(total);
    }
    state.counters["files"] = static_cast<double>(files);
}

// All three benchmarks use the same three sizes. main relies on this, since std::map orders them
// so the smallest comes first as the base.
BENCHMARK(BM_LexiconParse)->Arg(10000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LexiconDestroy)->Arg(10000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoaderLookups)->Arg(10000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);

class CollectingReporter : public benchmark::ConsoleReporter {
  public:
    // "BM_LexiconParse" -> files -> seconds per iteration
    std::map<std::string, std::map<int, double>> seconds;
    std::map<int, double> parseRate;

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Aggregate rows are skipped, and runs with zero iterations are skipped so the
            // division below never divides by zero.
            if (run.run_type != Run::RT_Iteration || run.iterations == 0)
                continue;
            // With one Arg, args holds just that number, for example "10000".
            const int files = std::stoi(run.run_name.args);
            // CPU time: the machine may be busy with other work while this runs.
            seconds[run.run_name.function_name][files] =
                run.cpu_accumulated_time / static_cast<double>(run.iterations);
            const auto rate = run.counters.find("bytes_per_second");
            if (run.run_name.function_name == "BM_LexiconParse" && rate != run.counters.end()) {
                parseRate[files] = rate->second.value;
            }
        }
        // Forwarding keeps the usual console table alongside the collected figures.
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    for (const auto& [name, bySize] : reporter.seconds) {
        if (bySize.empty())
            continue;
        // Worked example: 20 ms at 10000 files is 2 µs per file. 220 ms at 100000 files is 2.2 µs
        // per file, a ratio of 1.10.
        const double basePerFile = bySize.begin()->second / bySize.begin()->first;
        for (const auto& [files, secs] : bySize) {
            std::printf(
                "%s %d files: %.1f ms CPU, %.0f ns per file, per-file cost ratio vs %d: %.2f",
                name.c_str(), files, secs * 1e3, secs * 1e9 / files, bySize.begin()->first,
                (secs / files) / basePerFile);
            if (name == "BM_LexiconParse") {
                // Metainfo returns the cached text here, so this printout builds nothing again.
                std::printf(", %.0f MB/s (%.1f MB input)", reporter.parseRate[files] / 1e6,
                            static_cast<double>(Metainfo(files).size()) / 1e6);
            }
            std::printf("\n");
        }
    }
    return 0;
}
