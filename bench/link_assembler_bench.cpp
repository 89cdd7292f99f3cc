// Throughput of the page's reply parser on a long stream of mixed replies cut into random reads
// of up to 200 bytes, beside the assembler's frame layer with each frame decoded and no text:
// the record and the notices alone, the floor of any parser that shows what the page shows. A
// digest of the outputs, taken once before the timing, tells whether a change kept them.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "link/ReplyParser.h"

namespace {

// Adds up lengths and channels, so that the outputs are used at next to no cost of their own in
// the timed loops.
class CountingOutput : public LinkOutput {
  public:
    void ShowLogEntry(const QString& body, bool) override { chars += body.size(); }
    void SetStatusText(const QString& text) override { chars += text.size(); }
    void PostNotice(NoticeKind, int channel) override { chars += channel; }
    void SetMacText(const QString& text) override { chars += text.size(); }
    long long chars = 0;
};

// The payload is a copy, so the caller's vector stays as it is. The length byte is worked out
// before insert changes the size: code 0x44 with the payload 45 gives FA FB 44 01 45 00 00 FC FD.
std::vector<uint8_t> Frame(uint8_t code, std::vector<uint8_t> payload) {
    payload.insert(payload.begin(), {0xFA, 0xFB, code, static_cast<uint8_t>(payload.size())});
    for (uint8_t b : {0x00, 0x00, 0xFC, 0xFD}) payload.push_back(b);
    return payload;
}

// The read lengths add up to exactly the stream's size; the loops below step through the stream by
// them without checking for its end.
struct Workload {
    std::vector<uint8_t> stream;
    std::vector<int32_t> reads;
};

// About 1 MB: every reply kind in a fixed random order, with garbage between some of them.
const Workload& TheWorkload() {
    // Built once, on the first call. That call comes from OutputDigest, before any benchmark runs,
    // so building it is not timed.
    static const Workload w = [] {
        Workload w;
        // The seed fixes the raw random numbers, but the standard leaves the distributions' method
        // to the library, so digests compare only between builds with the same standard library.
        std::mt19937 rng(7);
        std::vector<uint8_t> block(92);
        for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 37);
        // These eight bytes follow 12 + 16 + 16 others, the place where the block of the event
        // loop benchmark also holds eight times 0x24. The rest is filler that wraps at 256: i = 7
        // gives 259, stored as 3.
        for (size_t i = 44; i < 52; ++i) block[i] = 0x24;
        // The 0x31 reply carries the first 72 of the block's 92 bytes. The garbage row ends in FA
        // FB 99, which looks like the start of a frame, so the first byte of whatever comes next
        // stands where a length would.
        const std::vector<std::vector<uint8_t>> replies = {
            Frame(0x21, {192, 168, 1, 200, 255, 255, 255, 0, 192, 168, 1, 1}),
            Frame(0x22, {3, 0x27, 0x13}),
            Frame(0x23, {4, 0x27, 0x14}),
            Frame(0x24, {2, 0xA8}),
            Frame(0x25, {8, 10, 0, 0, 7}),
            Frame(0x32, block),
            Frame(0x31, std::vector<uint8_t>(block.begin(), block.begin() + 72)),
            Frame(0x42, {0x50, 0x6B, 0x02, 0x0D, 0xA1, 0xF3}),
            Frame(0x44, {0x45}),
            Frame(0x77, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
            Frame(0x79, {0}),
            {0xFA, 0xFB, 0xE2, 0x00, 0x00, 0x00, 0xFC, 0xFD},
            {0x00, 0x13, 0xFA, 0x00, 0x55, 0xFA, 0xFB, 0x99},  // garbage
        };
        std::uniform_int_distribution<size_t> pick(0, replies.size() - 1);
        while (w.stream.size() < 1'000'000) {
            const auto& r = replies[pick(rng)];
            w.stream.insert(w.stream.end(), r.begin(), r.end());
        }
        std::uniform_int_distribution<int32_t> size(1, RECV_AREA_SIZE);
        for (size_t left = w.stream.size(); left > 0;) {
            // The last read is cut to what is left, which keeps the sum equal to the stream's
            // size.
            const int32_t n = static_cast<int32_t>(std::min<size_t>(left, size(rng)));
            w.reads.push_back(n);
            left -= n;
        }
        return w;
    }();
    return w;
}

void BM_ReplyAssembler(benchmark::State& state) {
    const Workload& w = TheWorkload();
    DeviceConfig live, history;
    uint8_t view = 0;
    QString message;
    CountingOutput out;
    ReplyContext ctx{live, history, view, message, out};
    ReplyAssembler assembler;
    for (auto _ : state) {
        assembler.Reset();
        const uint8_t* at = w.stream.data();
        for (int32_t n : w.reads) {
            ParseReplies(assembler, at, n, ctx);
            at += n;
        }
        benchmark::DoNotOptimize(out.chars);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(w.stream.size()));
}

// The frames and the record alone: the assembler's frame layer and each frame decoded.
void BM_DecodeWithoutText(benchmark::State& state) {
    const Workload& w = TheWorkload();
    DeviceConfig live;
    long long notices = 0;
    ReplyAssembler assembler;
    for (auto _ : state) {
        assembler.Reset();
        const uint8_t* at = w.stream.data();
        for (int32_t n : w.reads) {
            for (const ReplyFrame frame : assembler.Take(at, n))
                notices += ApplyReply(frame, live).notice;
            at += n;
        }
        benchmark::DoNotOptimize(live);
        benchmark::DoNotOptimize(notices);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(w.stream.size()));
}

// What a page shows after each read, folded into one digest: every notice, and the read's last
// log entry, status text and MAC text, and the message text. Equal digests, equal outputs.
class ShownOutput : public LinkOutput {
  public:
    // Only kept here; a later entry in the same read replaces it, and EndOfRead folds the one that
    // remains.
    void ShowLogEntry(const QString& body, bool fromHistory) override {
        log = body;
        logFromHistory = fromHistory;
        hasLog = true;
    }
    void SetStatusText(const QString& text) override {
        status = text;
        hasStatus = true;
    }
    // Folded at once, so the number and order of the notices count. A channel below 16 keeps the
    // pairs apart: kind 2 with channel 5 gives 37.
    void PostNotice(NoticeKind kind, int channel) override { Fold(kind * 16 + channel); }
    void SetMacText(const QString& text) override {
        mac = text;
        hasMac = true;
    }
    void EndOfRead(const QString& message) {
        // 0 stands for no entry, 1 for a live one and 2 for one from history. The flags are folded
        // even when nothing was shown, so a missing text and an empty one give different digests.
        Fold(hasLog ? 1 + logFromHistory : 0);
        if (hasLog) Fold(log);
        Fold(hasStatus);
        if (hasStatus) Fold(status);
        Fold(hasMac);
        if (hasMac) Fold(mac);
        Fold(message);
        hasLog = hasStatus = hasMac = false;
    }
    uint64_t digest = 14695981039346656037u;  // FNV-1a

  private:
    // Takes a whole 64-bit value in one step where FNV-1a goes byte by byte, so the digest can be
    // compared only with others from this program. The multiplication wraps, as unsigned
    // arithmetic does.
    void Fold(uint64_t v) {
        digest ^= v;
        digest *= 1099511628211u;
    }
    void Fold(const QString& text) {
        // The length goes first so that neighbouring texts cannot run together: "ab" then "c"
        // differs from "a" then "bc".
        Fold(static_cast<uint64_t>(text.size()));
        for (QChar c : text) Fold(c.unicode());
    }
    QString log, status, mac;
    bool logFromHistory = false, hasLog = false, hasStatus = false, hasMac = false;
};

uint64_t OutputDigest() {
    const Workload& w = TheWorkload();
    DeviceConfig live, history;
    uint8_t view = 0;
    QString message;
    ShownOutput out;
    ReplyContext ctx{live, history, view, message, out};
    ReplyAssembler assembler;
    const uint8_t* at = w.stream.data();
    for (int32_t n : w.reads) {
        ParseReplies(assembler, at, n, ctx);
        out.EndOfRead(message);
        at += n;
    }
    out.EndOfRead(ConfigReportText(live));
    return out.digest;
}

BENCHMARK(BM_ReplyAssembler)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeWithoutText)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's rate so both can be printed side by side at the end.
class RateReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Leaves out failed runs and the aggregates, such as means, that repetitions add. With
            // repetitions the last one's rate stays in the map.
            if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
            const auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end()) rates[run.run_name.function_name] = it->second.value;
        }
        // The base class still prints the usual table.
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    std::printf("outputs of the workload: digest %016llx\n",
                static_cast<unsigned long long>(OutputDigest()));
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto a = reporter.rates.find("BM_ReplyAssembler");
    const auto d = reporter.rates.find("BM_DecodeWithoutText");
    // A benchmark filter can leave either one out; the comparison is then not printed.
    if (a != reporter.rates.end() && d != reporter.rates.end() && a->second > 0) {
        // Time per byte is the inverse of the rate: 100 MB/s against 400 MB/s means decoding takes
        // a quarter of the time and the texts 75 %.
        std::printf(
            "\nreply assembler:       %8.1f MB/s\ndecoding without text: %8.1f MB/s\n"
            "the texts take %.0f %% of the assembler's time\n",
            a->second / 1e6, d->second / 1e6, 100.0 * (1.0 - a->second / d->second));
    }
    return 0;
}
