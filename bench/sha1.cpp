// SHA-1 throughput of ours against OpenSSL's on the same buffers, in the same process.
// Prints "sha1 16KiB ratio: x.xx" lines (ours / OpenSSL, from the median of 5 repetitions).
#include "core/Sha1.h"

#include <benchmark/benchmark.h>
#include <openssl/opensslv.h>
#include <openssl/sha.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> MakeBuffer(std::size_t size) {
    std::vector<uint8_t> buffer(size);
    uint32_t x = 12345;
    for (uint8_t& b : buffer) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return buffer;
}

void BM_Sha1Zelvora(benchmark::State& state) {
    const auto buffer = MakeBuffer(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        zelvora::Sha1Hash hash = zelvora::Sha1Of(buffer.data(), buffer.size());
        benchmark::DoNotOptimize(hash);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
    state.SetLabel(zelvora::Sha1Implementation());
}

// The low-level interface runs OpenSSL's block code directly (the one-call SHA1() of OpenSSL 3
// looks the algorithm up on every call, which would flatter us).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
void BM_Sha1OpenSsl(benchmark::State& state) {
    const auto buffer = MakeBuffer(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        unsigned char digest[SHA_DIGEST_LENGTH];
        SHA_CTX context;
        SHA1_Init(&context);
        SHA1_Update(&context, buffer.data(), buffer.size());
        SHA1_Final(digest, &context);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
    state.SetLabel(OPENSSL_VERSION_TEXT);
}
#pragma GCC diagnostic pop

void BM_Sha1ZelvoraPortable(benchmark::State& state) {
    zelvora::Sha1ForcePortable(true);
    BM_Sha1Zelvora(state);
    zelvora::Sha1ForcePortable(false);
}

constexpr int kRepetitions = 5;
BENCHMARK(BM_Sha1Zelvora)
    ->Arg(16 << 10)
    ->Arg(4 << 20)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Sha1OpenSsl)
    ->Arg(16 << 10)
    ->Arg(4 << 20)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Sha1ZelvoraPortable)
    ->Arg(16 << 10)
    ->Arg(4 << 20)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

// Shows every run as usual and keeps the median throughput of each benchmark.
class CollectingReporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> medians;  // "BM_Sha1Zelvora/16384" -> bytes per second

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median")
                continue;
            const auto it = run.counters.find("bytes_per_second");
            if (it == run.counters.end())
                continue;
            medians[run.run_name.function_name + "/" + run.run_name.args] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    // Repetitions of ours and OpenSSL's run interleaved, so that a change of machine load
    // during the run weighs on both sides of the ratio alike.
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    char* args[64] = {};
    if (argc >= 1 && argc < 63) {
        args[0] = argv[0];
        args[1] = interleave;
        for (int i = 1; i < argc; ++i)
            args[i + 1] = argv[i];
        argc += 1;
        argv = args;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    int status = 0;
    for (const auto& [label, size] : std::vector<std::pair<std::string, std::string>>{
             {"16KiB", "16384"}, {"4MiB", "4194304"}}) {
        const auto ours = reporter.medians.find("BM_Sha1Zelvora/" + size);
        const auto theirs = reporter.medians.find("BM_Sha1OpenSsl/" + size);
        const auto portable = reporter.medians.find("BM_Sha1ZelvoraPortable/" + size);
        if (ours == reporter.medians.end() || theirs == reporter.medians.end())
            continue;
        const double ratio = ours->second / theirs->second;
        std::printf("sha1 %s ratio: %.2f (ours %.0f MB/s [%s], OpenSSL %.0f MB/s", label.c_str(),
                    ratio, ours->second / 1e6, zelvora::Sha1Implementation(), theirs->second / 1e6);
        if (portable != reporter.medians.end()) {
            std::printf(", ours portable %.0f MB/s", portable->second / 1e6);
        }
        std::printf(")%s\n", ratio >= 0.95 ? "" : "  BELOW TARGET 0.95");
        if (ratio < 0.95)
            status = 1;
    }
    return status;
}
