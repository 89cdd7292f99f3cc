// The cost of the translation on the texts made most often: the configuration report and one
// reply's log text, in Chinese (the source texts, Qt's own Chinese translation installed) and in
// English.

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "link/ReplyParser.h"
#include "resources/Language.h"

namespace {

DeviceConfig FullRecord() {
    DeviceConfig c;
    c.deviceIp = 0xC0A801C8;
    c.netmask = 0xFFFFFF00;
    c.gateway = 0xC0A80101;
    for (int i = 0; i < CHANNEL_COUNT; ++i) {
        c.localPort[i] = 10001 + i;
        c.remotePort[i] = 20001 + i;
        c.remoteIp[i] = 0xC0A801DD + i;
        c.workMode[i] = i % 2;
        c.baudRate[i] = 115200;
        c.dataBits[i] = 8;
        c.stopBits[i] = 1;
        c.parity[i] = i % 3;
    }
    return c;
}

void BM_ConfigReportText(benchmark::State& state) {
    InstallUiLanguage(state.range(0) ? UiLanguage::English : UiLanguage::Chinese);
    const DeviceConfig record = FullRecord();
    for (auto _ : state) benchmark::DoNotOptimize(ConfigReportText(record));
    InstallUiLanguage(UiLanguage::Chinese);
}
BENCHMARK(BM_ConfigReportText)->ArgName("english")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// One translated lookup, as each reply's text and each status text makes it.
void BM_Translate(benchmark::State& state) {
    InstallUiLanguage(state.range(0) ? UiLanguage::English : UiLanguage::Chinese);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            QCoreApplication::translate("ReplyParser", "本地端口修改为%u(网络端口%d)"));
    }
    InstallUiLanguage(UiLanguage::Chinese);
}
BENCHMARK(BM_Translate)->ArgName("english")->Arg(0)->Arg(1);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
