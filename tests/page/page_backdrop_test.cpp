// The colour buttons paint over their copy of what lies behind them: what the window presents
// must be, pixel for pixel, what it shows when every button blends over the page and the group
// boxes painted anew, in every state of a button and after every change that makes a copy stale.

#include <gtest/gtest.h>

#include <QBackingStore>
#include <QCoreApplication>
#include <QGroupBox>
#include <QImage>
#include <QPaintDevice>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <string>

#include "page/PageIds.h"
#include "page_fixture.h"
#include "widgets/ColorBtn.h"

namespace {

class PageBackdropTest : public PageTest {
  protected:
    void SetUp() override {
        StartPage();
        m_button = qobject_cast<QPushButton*>(Item(LocalPortButtonId(1)));
        ASSERT_NE(m_button, nullptr);
        m_colour = ColourOf(m_button);
        ASSERT_NE(m_colour, nullptr);
        for (QGroupBox* box : m_page->findChildren<QGroupBox*>()) {
            if (box->parentWidget() == m_button->parentWidget() &&
                box->geometry().contains(m_button->geometry()) &&
                (!m_group || box->geometry().width() < m_group->geometry().width()))
                m_group = box;
        }
        ASSERT_NE(m_group, nullptr);
        // As when connected; and no edit box has the focus, whose cursor would blink between
        // the two renderings.
        m_button->setEnabled(true);
        Item(LocalPortButtonId(2))->setFocus(Qt::OtherFocusReason);
        Settle();
    }

    CColorBtn* ColourOf(QPushButton* button) {
        for (CColorBtn& colour : m_page->m_Buttons)
            if (colour.GetButton() == button) return &colour;
        return nullptr;
    }

    static void Settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }

    // What the window has presented: its backing store's frame.
    QImage Presented() const {
        QPaintDevice* device = m_host->backingStore()->paintDevice();
        EXPECT_EQ(device->devType(), QInternal::Image);
        return static_cast<QImage*>(device)->convertToFormat(QImage::Format_RGB32);
    }

    // The same window with no button keeping a copy: each one blends over the page and the
    // controls beneath, painted for this rendering.
    QImage Uncached() {
        for (CColorBtn& colour : m_page->m_Buttons) colour.InvalidateBackdrop();
        QImage shot = m_host->grab().toImage().convertToFormat(QImage::Format_RGB32);
        shot.setDevicePixelRatio(1);
        Settle();  // the buttons take their copies again
        return shot;
    }

    void ExpectPresentedAsUncached(const std::string& what) {
        SCOPED_TRACE(what);
        Settle();
        QImage presented = Presented();
        presented.setDevicePixelRatio(1);
        const QImage uncached = Uncached();
        ASSERT_EQ(presented.size(), uncached.size());
        int differing = 0;
        QPoint first;
        for (int y = 0; y < presented.height(); ++y)
            for (int x = 0; x < presented.width(); ++x)
                if (presented.pixel(x, y) != uncached.pixel(x, y) && differing++ == 0)
                    first = QPoint(x, y);
        EXPECT_EQ(differing, 0) << "first at " << first.x() << "," << first.y();
    }

    QPushButton* m_button = nullptr;
    CColorBtn* m_colour = nullptr;
    QGroupBox* m_group = nullptr;
};

TEST_F(PageBackdropTest, ButtonsOnThePagePaintOverTheirCopy) {
    // The copies are in use, so the comparisons below compare the two ways of painting.
    EXPECT_TRUE(m_colour->HasBackdrop());
    EXPECT_TRUE(m_button->testAttribute(Qt::WA_OpaquePaintEvent));
    EXPECT_TRUE(ColourOf(qobject_cast<QPushButton*>(Item(LocalPortButtonId(2))))->HasBackdrop());
}

TEST_F(PageBackdropTest, EveryStateLooksAsWithoutTheCopy) {
    ExpectPresentedAsUncached("normal");

    QTest::mouseMove(m_button);
    ExpectPresentedAsUncached("hover");

    ASSERT_TRUE(m_colour->HasBackdrop());
    QTest::mousePress(m_button, Qt::LeftButton);
    ASSERT_TRUE(m_colour->IsPressed());
    ExpectPresentedAsUncached("pressed");
    QTest::mouseRelease(m_button, Qt::LeftButton);
    ExpectPresentedAsUncached("released");

    m_button->setFocus(Qt::TabFocusReason);
    ExpectPresentedAsUncached("focus");

    m_button->setEnabled(false);
    ExpectPresentedAsUncached("disabled");
    m_button->setEnabled(true);
    ExpectPresentedAsUncached("enabled again");
}

TEST_F(PageBackdropTest, ChangesBehindAndOfTheButtonAreShown) {
    struct Change {
        const char* what;
        std::function<void()> apply;
    };
    const Change changes[] = {
        // The group box's frame comes to run beneath the button.
        {"group box resized",
         [&] {
             m_group->resize(m_button->geometry().right() - 9 - m_group->x(), m_group->height());
         }},
        {"group box moved", [&] { m_group->move(m_button->x() + 7, m_group->y()); }},
        {"button moved", [&] { m_button->move(m_button->pos() + QPoint(2, 1)); }},
        {"button resized", [&] { m_button->resize(m_button->size() - QSize(3, 2)); }},
        {"page resized", [&] { m_page->resize(m_page->size() - QSize(40, 30)); }},
        {"page scrolled", [&] { m_page->ScrollPageTo(37); }},
        {"page scrolled back", [&] { m_page->ScrollPageTo(0); }},
        {"page colour changed",
         [&] {
             QWidget* behind = m_button->parentWidget();
             QPalette palette = behind->palette();
             palette.setColor(behind->backgroundRole(), QColor(0xE8, 0xF0, 0xD0));
             behind->setPalette(palette);
         }},
        {"group title changed with the language",
         [&] {
             m_group->setTitle(QStringLiteral("通道一 Kanal"));
             QEvent change(QEvent::LanguageChange);
             QCoreApplication::sendEvent(m_group, &change);
         }},
        {"group disabled", [&] { m_group->setEnabled(false); }},
        {"button text changed", [&] { m_button->setText(QStringLiteral("改")); }},
        {"button colour changed", [&] { m_colour->SetAmberStyle(); }},
    };
    for (const Change& change : changes) {
        ASSERT_TRUE(m_colour->HasBackdrop()) << "before: " << change.what;
        change.apply();
        ExpectPresentedAsUncached(change.what);
    }
}

TEST_F(PageBackdropTest, AScrollKeepsTheCopies) {
    m_page->ScrollPageTo(24);
    Settle();
    EXPECT_TRUE(m_colour->HasBackdrop());
    ExpectPresentedAsUncached("scrolled");
}

}  // namespace
