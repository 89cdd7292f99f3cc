// quillet-pageview [--connected] [SCROLL]
//
// Shows the configuration page alone in a 1000 x 900 window, as the main window would host it on
// a 1080-pixel screen. --connected enables the device controls as a connection does; SCROLL
// (pixels) scrolls the page there first.

#include <QApplication>
#include <QStringList>

#include "page/Pages.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QStringList args = QApplication::arguments();
    args.removeFirst();
    const bool connected = args.removeAll(QStringLiteral("--connected")) > 0;
    bool ok = true;
    const int scroll = args.isEmpty() ? 0 : args.front().toInt(&ok);
    if (!ok || args.size() > 1) {
        qWarning("usage: quillet-pageview [--connected] [SCROLL]");
        return 2;
    }

    constexpr int kWidth = 1000;
    constexpr int kHeight = 900;
    CPages page;
    page.m_nPageHeight = 1650;
    page.m_nViewHeight = kHeight;
    if (!page.Create(nullptr)) return 1;
    page.setWindowTitle(QStringLiteral("quillet-pageview"));
    page.setGeometry(0, 0, kWidth, kHeight);
    if (connected) {
        for (int id = IDC_DEVICE_FIRST; id <= IDC_DEVICE_LAST; ++id) page.EnableDlgItem(id, TRUE);
        page.EnableDlgItem(IDC_TARGET_ADDR, FALSE);
    }
    page.show();
    page.ScrollPageTo(scroll);  // content moves only once the window is shown
    return QApplication::exec();
}
