/*
 * Answers metric queries from a fixed icon size and the primary screen, whose size a test can
 * override.
 */
#include "platform/Metrics.h"

#include <QGuiApplication>
#include <QScreen>

namespace {

constexpr int kIconSize = 32;
int g_testScreenWidth = 0;
int g_testScreenHeight = 0;

QSize PrimaryScreenSize() {
    // Both dimensions must be positive for the override to count: (800, 0) reads the real screen
    // for width and height alike.
    if (g_testScreenWidth > 0 && g_testScreenHeight > 0) {
        return {g_testScreenWidth, g_testScreenHeight};
    }
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().size() : QSize(0, 0);
}

}  // namespace

int GetSystemMetrics(int index) {
    switch (index) {
        case SM_CXSCREEN:
            return PrimaryScreenSize().width();
        case SM_CYSCREEN:
            return PrimaryScreenSize().height();
        case SM_CXICON:
        case SM_CYICON:
            return kIconSize;
        default:
            return 0;
    }
}

void SetScreenSizeForTesting(int cx, int cy) {
    g_testScreenWidth = cx;
    g_testScreenHeight = cy;
}
