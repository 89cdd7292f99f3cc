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
#include <QWidget>
#include <cstring>

#include "probe/StartupProbe.h"

namespace {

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
        NoteMainWindowPainted(*this, [this] { close(); });
    }

  private:
    QImage m_skin;
    int m_skinOffset;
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
    ReportPeakMemory();
    return 0;
}
