// The page on a screen of 1.5 device pixels per pixel: every frame keeps its lines, the log
// view's included. Its own main, since the scale is fixed when the application starts.

#include <gmock/gmock.h>

#include <QApplication>
#include <QGroupBox>
#include <QImage>
#include <cstdlib>

#include "page_fixture.h"

namespace {

// Whether a line darker than the page's white crosses the strip `across` device pixels either
// side of `at`, sampled along the middle of the edge.
bool LineNear(const QImage& shot, QPoint at, bool vertical, int across = 2) {
    for (int d = -across; d <= across; ++d) {
        const QPoint p = vertical ? at + QPoint(d, 0) : at + QPoint(0, d);
        if (shot.rect().contains(p) && qGray(shot.pixel(p)) < 235) return true;
    }
    return false;
}

TEST_F(PageTest, FramesKeepTheirLinesAtOneAndAHalfPixels) {
    CPages& page = StartPage();
    const QImage shot = page.grab().toImage();
    const qreal ratio = shot.devicePixelRatio();
    ASSERT_EQ(ratio, 1.5);
    QList<QWidget*> framed{Item(1002)};
    for (QGroupBox* box : page.findChildren<QGroupBox*>()) {
        if (box->isVisible() && box->mapTo(&page, QPoint(0, 0)).y() < page.height() / 2)
            framed << box;
    }
    ASSERT_GE(framed.size(), 3);  // the log view, its frame, the device group
    for (QWidget* w : framed) {
        const QRectF r(QPointF(w->mapTo(&page, QPoint(0, 0))) * ratio, QSizeF(w->size()) * ratio);
        const int midX = qRound(r.center().x()), midY = qRound(r.center().y());
        SCOPED_TRACE(w->metaObject()->className());
        // A group box's top line runs through its caption's middle, below its top edge.
        EXPECT_TRUE(LineNear(shot, QPoint(qRound(r.left()), midY), true)) << "left";
        EXPECT_TRUE(LineNear(shot, QPoint(qRound(r.right()) - 1, midY), true)) << "right";
        EXPECT_TRUE(LineNear(shot, QPoint(midX, qRound(r.bottom()) - 1), false)) << "bottom";
        if (w == Item(1002)) {
            EXPECT_TRUE(LineNear(shot, QPoint(midX, qRound(r.top())), false)) << "top";
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    quillet::test::PrepareTestEnvironment();
    setenv("QT_SCALE_FACTOR", "1.5", 1);  // in place of the 1 that every other test pins
    QApplication app(argc, argv);
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
