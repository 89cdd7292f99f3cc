// The start-up baseline: a bare Qt program with the tool's full-screen frameless window that
// decodes the whole skin with QImage before it shows the window, as a plain program would, and
// paints it one to one from the same skin offset. With --no-skin it shows the bare window only,
// the floor of any Qt window's start-up. Under QUILLET_EXIT_AFTER_FIRST_PAINT=1 it reports the
// way the tool does: "first-frame-ns N" and "rss-anon-kb N" once the first frame is out,
// "vmhwm-kb N" at exit.

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

bool Probing() {
    return qEnvironmentVariableIntValue("QUILLET_EXIT_AFTER_FIRST_PAINT") != 0;
}

// A "Name: N kB" line of /proc/self/status; -1 when there is none.
long long StatusKb(const char* pattern) {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return -1;
    char line[256];
    long long kb = -1;
    while (kb < 0 && std::fgets(line, sizeof line, status) != nullptr)
        std::sscanf(line, pattern, &kb);
    std::fclose(status);
    return kb;
}

class SkinWindow : public QWidget {
  public:
    SkinWindow(const QImage& skin, int skinOffset) : m_skin(skin), m_skinOffset(skinOffset) {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        if (m_skin.isNull()) {
            painter.fillRect(rect(), palette().window());
        } else {
            painter.drawImage(rect(), m_skin, rect().translated(m_skinOffset, 0));
        }
        if (m_painted || !Probing()) return;
        m_painted = true;
        QTimer::singleShot(0, this, [this] {
            const auto now = std::chrono::steady_clock::now().time_since_epoch();
            std::printf("first-frame-ns %lld\nrss-anon-kb %lld\n",
                        static_cast<long long>(std::chrono::nanoseconds(now).count()),
                        StatusKb("RssAnon: %lld"));
            std::fflush(stdout);
            close();
        });
    }

  private:
    QImage m_skin;
    int m_skinOffset;
    bool m_painted = false;
};

}  // namespace

int main(int argc, char** argv) {
    const bool withSkin = !(argc > 1 && std::strcmp(argv[1], "--no-skin") == 0);
    QApplication app(argc, argv);

    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QImage skin;
    if (withSkin) skin = QImage(QStringLiteral(":/art/skin.png"));
    // The same skin column under the middle 1000 pixels as the tool's window.
    SkinWindow window(skin, 792 - (screen.width() - 1000) / 2);
    window.setGeometry(screen);
    window.show();
    app.exec();
    if (Probing()) std::printf("vmhwm-kb %lld\n", StatusKb("VmHWM: %lld"));
    return 0;
}
