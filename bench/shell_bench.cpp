// The shell's hot paths beside plain Qt doing the same work, all at 1920 x 1080 offscreen:
// decoding the skin (QImage decoding the whole PNG), one full repaint of the main window
// (one drawImage of the same region), and a full configuration report written to the log
// (QTextEdit::setPlainText of the same text), each alone and with the view painted after it.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QTextEdit>
#include <memory>

#include "link/ReplyParser.h"
#include "page/Pages.h"
#include "platform/Metrics.h"
#include "shell/QuilletApp.h"
#include "shell/QuilletDlg.h"
#include "shell/SkinDecoder.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

QByteArray Resource(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// The skin as the tool embeds it, packed.
QByteArray SkinData() {
    return Resource(QStringLiteral(":/png/144"));
}

// The PNG it is packed from, as a plain program would embed it.
QByteArray SkinPng() {
    return Resource(QStringLiteral(":/art/skin.png"));
}

QRect VisibleSkin(int cx, int cy) {
    return QRect(CQuilletDlg::SkinOffsetFor(cx), 0, cx, cy);
}

// --- decoding the skin ---------------------------------------------------------------------

void BM_Baseline_QImageDecodeWhole(benchmark::State& state) {
    const QByteArray data = SkinPng();
    for (auto _ : state) {
        QImage image;
        image.loadFromData(data, "PNG");
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_Baseline_QImageDecodeWhole)->Unit(benchmark::kMillisecond);

// Qt's reader asked for only what the screen shows: Qt 6.4's PNG reader cannot clip, so the
// reader decodes the whole image and then copies the part.
void BM_Baseline_QImageReaderClipRect(benchmark::State& state) {
    QByteArray data = SkinPng();
    for (auto _ : state) {
        QBuffer buffer(&data);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "PNG");
        reader.setClipRect(VisibleSkin(kWidth, kHeight));
        benchmark::DoNotOptimize(reader.read().constBits());
    }
}
BENCHMARK(BM_Baseline_QImageReaderClipRect)->Unit(benchmark::kMillisecond);

void BM_DecodeSkin_Whole(benchmark::State& state) {
    const QByteArray data = SkinData();
    for (auto _ : state) benchmark::DoNotOptimize(DecodeSkin(data, QRect()).constBits());
}
BENCHMARK(BM_DecodeSkin_Whole)->Unit(benchmark::kMillisecond);

void BM_DecodeSkin_Visible(benchmark::State& state) {
    const QByteArray data = SkinData();
    const QRect visible =
        VisibleSkin(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) benchmark::DoNotOptimize(DecodeSkin(data, visible).constBits());
}
BENCHMARK(BM_DecodeSkin_Visible)
    ->Args({1920, 1080})
    ->Args({1366, 768})
    ->Unit(benchmark::kMillisecond);

// --- one full repaint ----------------------------------------------------------------------

// The main window as start-up leaves it, on a 1920 x 1080 screen, with the skin decoded as
// start-up decodes it.
struct MainWindow {
    MainWindow() {
        SetScreenSizeForTesting(kWidth, kHeight);
        app.LoadSkinInBackground(QStringLiteral("PNG"), VisibleSkin(kWidth, kHeight));
        dlg = std::make_unique<CQuilletDlg>([this] { return app.GetSkinImage(); });
        dlg->Create(nullptr);
        QCoreApplication::processEvents();
    }
    CQuilletApp app;
    std::unique_ptr<CQuilletDlg> dlg;
};

MainWindow& TheMainWindow() {
    static MainWindow window;
    return window;
}

void BM_Baseline_DrawImage(benchmark::State& state) {
    // As a plain program holds the skin: the format QImage decodes it to.
    const QImage skin = QImage::fromData(SkinPng(), "PNG");
    QImage target(kWidth, kHeight, QImage::Format_RGB32);
    const QRect source(CQuilletDlg::SkinOffsetFor(kWidth), 0, kWidth, kHeight);
    for (auto _ : state) {
        QPainter painter(&target);
        painter.drawImage(QPoint(0, 0), skin, source);
    }
}
BENCHMARK(BM_Baseline_DrawImage)->Unit(benchmark::kMillisecond);

// The main window's own paint (no children): the skin around the page, or, with the page
// hidden, the whole screen as the baseline draws it.
void BM_MainWindowPaint(benchmark::State& state) {
    CQuilletDlg& dlg = *TheMainWindow().dlg;
    const bool page = state.range(0) != 0;
    dlg.GetPage().setVisible(page);
    QImage target(kWidth, kHeight, QImage::Format_RGB32);
    for (auto _ : state) dlg.render(&target, QPoint(), QRegion(), QWidget::RenderFlags());
    dlg.GetPage().setVisible(true);
}
BENCHMARK(BM_MainWindowPaint)->ArgName("page")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The whole window as the screen shows it, the page and all its controls included.
void BM_MainWindowGrab(benchmark::State& state) {
    CQuilletDlg& dlg = *TheMainWindow().dlg;
    for (auto _ : state) benchmark::DoNotOptimize(dlg.grab());
}
BENCHMARK(BM_MainWindowGrab)->Unit(benchmark::kMillisecond);

// --- a full configuration report in the log ------------------------------------------------

// The report of a full configuration; `other` gives every channel other ports, addresses and
// serial settings, so that every line with a value differs.
QString ReportText(bool other = false) {
    DeviceConfig config;
    config.deviceIp = 0xC0A801C8;
    config.netmask = 0xFFFFFF00;
    config.gateway = 0xC0A80101;
    const uint8_t mac[6] = {0x50, 0x6B, 0x02, 0x0D, 0xA1, 0xF3};
    std::copy(std::begin(mac), std::end(mac), config.mac);
    for (int c = 0; c < CHANNEL_COUNT; ++c) {
        config.workMode[c] = c % 2;
        config.localPort[c] = (other ? 30001 : 10001) + c;
        config.remotePort[c] = (other ? 40001 : 20001) + c;
        config.remoteIp[c] = (other ? 0x0A000064 : 0xC0A80164) + c;
        config.baudRate[c] = other ? 9600 : 115200;
        config.dataBits[c] = other ? 7 : 8;
        config.parity[c] = (c + other) % 3;
        config.stopBits[c] = 1;
    }
    return ConfigReportText(config);
}

QTextEdit& LogView() {
    return *qobject_cast<QTextEdit*>(TheMainWindow().dlg->GetPage().GetDlgItem(IDC_LOG_VIEW));
}

void PaintView(QTextEdit& view, QImage& target) {
    view.viewport()->render(&target);
}

// How an entry reaches the screen: `paint:1` renders the whole view into an image, whatever the
// entry changed; `paint:2` is the window's own repaint, of what the entry marked for repainting,
// into its backing store, flushed to the platform.
void Paint(int mode, QTextEdit& view, QImage& target) {
    if (mode == 1) PaintView(view, target);
    if (mode == 2) QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
}

void BM_Baseline_SetPlainText(benchmark::State& state) {
    const QString text = ReportText();
    QTextEdit view;
    view.setFont(TheMainWindow().dlg->GetPage().m_LogFormat.font());
    view.resize(LogView().size());
    view.show();
    QImage target(view.viewport()->size(), QImage::Format_RGB32);
    const int paint = static_cast<int>(state.range(0));
    Paint(2, view, target);
    for (auto _ : state) {
        view.setPlainText(text);
        Paint(paint, view, target);
    }
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}
BENCHMARK(BM_Baseline_SetPlainText)
    ->ArgName("paint")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMicrosecond);

// A report replacing the report before it, as a query after a query gives: with `other:0` the
// same configuration received a second later (the header's time differs), with `other:1` the
// two configurations in turn (every line with a value differs, and the time).
void BM_ShowLogEntry(benchmark::State& state) {
    const bool other = state.range(1) != 0;
    const QString texts[2] = {ReportText(), ReportText(other)};
    CPages& page = TheMainWindow().dlg->GetPage();
    QTextEdit& view = LogView();
    QImage target(view.viewport()->size(), QImage::Format_RGB32);
    const int paint = static_cast<int>(state.range(0));
    int i = 0;
    Paint(2, view, target);  // nothing left to repaint from before
    for (auto _ : state) {
        page.m_stReceived.wSecond = static_cast<uint16_t>(++i % 60);
        page.ShowLogEntry(texts[i % 2], false);
        page.FlushLogView();
        Paint(paint, view, target);
    }
    state.SetBytesProcessed(state.iterations() * texts[0].size() * 2);
}
BENCHMARK(BM_ShowLogEntry)
    ->ArgNames({"paint", "other"})
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// A one-line reply entry, as a press of a channel button gives, replacing another.
void BM_ShowLogEntry_OneLine(benchmark::State& state) {
    const QString texts[2] = {QStringLiteral("本地端口修改为10001(网络端口1)"),
                              QStringLiteral("本地端口修改为10002(网络端口2)")};
    CPages& page = TheMainWindow().dlg->GetPage();
    QTextEdit& view = LogView();
    QImage target(view.viewport()->size(), QImage::Format_RGB32);
    const int paint = static_cast<int>(state.range(0));
    int i = 0;
    Paint(2, view, target);
    for (auto _ : state) {
        page.ShowLogEntry(texts[++i % 2], false);
        page.FlushLogView();
        Paint(paint, view, target);
    }
}
BENCHMARK(BM_ShowLogEntry_OneLine)
    ->ArgName("paint")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_SCALE_FACTOR", "1");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    std::printf("report text: %lld characters\n", static_cast<long long>(ReportText().size()));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    TheMainWindow().dlg.reset();
    return 0;
}
