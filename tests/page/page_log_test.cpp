// The log view's entries (header with its time, colours and font of every character) and the
// status line.

#include <QAbstractTextDocumentLayout>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFragment>
#include <algorithm>
#include <functional>

#include "page/LogLayout.h"
#include "page_fixture.h"

namespace {

const QString kReplyHeader = "▲ 09:05:03 收到设备应答信息 ---------------->";
const QColor kDarkRed(120, 0, 0);
const QColor kBlue(0, 100, 160);

// A run of view characters with one format.
struct FormatRun {
    int from;
    int to;  // exclusive
    QTextCharFormat format;
};

std::vector<FormatRun> Runs(const QTextDocument* doc) {
    std::vector<FormatRun> runs;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            runs.push_back({f.position(), f.position() + f.length(), f.charFormat()});
        }
    }
    return runs;
}

}  // namespace

class LogTest : public PageTest {
  protected:
    LogTest() {
        StartPage();
        m_page->m_stReceived.wHour = 9;
        m_page->m_stReceived.wMinute = 5;
        m_page->m_stReceived.wSecond = 3;
        // 06:07:09 UTC is 14:07:09 at UTC+8.
        SetUtcClockForTesting([] { return QDateTime(QDate(2026, 3, 5), QTime(6, 7, 9), Qt::UTC); });
    }
    QTextDocument* Doc() const { return m_page->m_LogView.GetWidget()->document(); }
    // An entry as the view has it once its frame has come.
    void Show(const QString& body, bool fromHistory) {
        m_page->ShowLogEntry(body, fromHistory);
        m_page->FlushLogView();
    }
    QImage Grab() const { return m_page->m_LogView.GetWidget()->grab().toImage(); }
};

TEST_F(LogTest, AReplyEntryShowsTheReceiptTimeThenTheBody) {
    Show("设备的IP设置如下：\r\n\r\n  IP(1.2.3.4)", false);
    EXPECT_EQ(Doc()->toPlainText(), kReplyHeader + "\n设备的IP设置如下：\n\n  IP(1.2.3.4)");
    EXPECT_EQ(Doc()->blockCount(), 4);
}

TEST_F(LogTest, AHistoryEntryShowsTheTimeItIsWritten) {
    Show("\r\n IP:10.0.0.5", true);
    EXPECT_EQ(Doc()->toPlainText(),
              "▲ 14:07:09 加载上次历史配置信息 ---------------->\n\n IP:10.0.0.5");
}

TEST_F(LogTest, TheHeaderIsDarkRedAndTheBodyBlueInTheDefaultFont) {
    struct Case {
        bool fromHistory;
        int headerLength;  // with its line break counted as two characters
    };
    for (const Case c : {Case{false, 39}, Case{true, 41}}) {
        SCOPED_TRACE(c.fromHistory);
        Show("Ab\r\n本地端口修改为10005(网络端口3)", c.fromHistory);
        const auto runs = Runs(Doc());
        int covered = 0;
        for (const FormatRun& run : runs) {
            for (int pos = run.from; pos < run.to; ++pos) {
                SCOPED_TRACE(pos);
                const bool header = pos <= c.headerLength - 2;
                EXPECT_EQ(run.format.foreground().color(), header ? kDarkRed : kBlue);
                EXPECT_EQ(run.format.fontWeight(), QFont::Bold);
                EXPECT_EQ(run.format.fontPointSize(), 10.0);
                ASSERT_FALSE(run.format.fontFamilies().toStringList().isEmpty());
                EXPECT_EQ(run.format.fontFamilies().toStringList().front(), "微软雅黑");
                EXPECT_EQ(QFontInfo(run.format.font()).family(), "WenQuanYi Micro Hei");
                ++covered;
            }
        }
        // Every character but the three line breaks lies in a fragment.
        EXPECT_EQ(covered, Doc()->characterCount() - 3);
        // The body's first character sits right after the header's line break.
        EXPECT_EQ(Doc()->characterAt(c.headerLength - 2), QChar::ParagraphSeparator);
        EXPECT_EQ(Doc()->characterAt(c.headerLength - 1), 'A');
    }
}

TEST_F(LogTest, ANewEntryReplacesTheOldOne) {
    Show("first", false);
    Show("second", false);
    EXPECT_EQ(Doc()->toPlainText(), kReplyHeader + "\nsecond");
}

TEST_F(LogTest, AnEmptyBodyLeavesTheHeaderAlone) {
    Show("a long first entry\r\nof two lines", true);
    Show("", false);
    EXPECT_EQ(Doc()->toPlainText(), kReplyHeader + "\n");
    const auto runs = Runs(Doc());
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].to - runs[0].from, kReplyHeader.size());
    EXPECT_EQ(runs[0].format.foreground().color(), kDarkRed);
}

// What a view's document holds: every block's text and character format (which is that of the
// line break before it) and every fragment's text and format.
struct DocumentContent {
    struct Fragment {
        QString text;
        QTextCharFormat format;
        bool operator==(const Fragment&) const = default;
    };
    struct Block {
        QString text;
        QTextCharFormat format;
        std::vector<Fragment> fragments;
        bool operator==(const Block&) const = default;
    };
    std::vector<Block> blocks;
    bool operator==(const DocumentContent&) const = default;
};

DocumentContent ContentOf(const QTextDocument* doc) {
    DocumentContent content;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        DocumentContent::Block b{block.text(), block.charFormat(), {}};
        for (auto it = block.begin(); !it.atEnd(); ++it)
            b.fragments.push_back({it.fragment().text(), it.fragment().charFormat()});
        content.blocks.push_back(std::move(b));
    }
    return content;
}

QString Report(int firstPort, int channels) {
    QString report;
    for (int c = 1; c <= channels; ++c)
        report += QStringLiteral("----\r\n%1号通道配置:\r\n  本地端口号%2,\r\n  远端IP\r\n")
                      .arg(c)
                      .arg(firstPort + c);
    return report;
}

// The view rewrites only the lines that differ from the entry before; that must leave nothing of
// the entry before: text, formats (line breaks included), scroll bar, scroll position and pixels
// are those of the entry written into a fresh view. Each entry follows each other one, shown
// once as history (another header) and once as a reply received at another time.
const std::vector<QString> kEntries = {
    Report(10000, 8),                  // a report
    Report(30000, 8),                  // the same lines, other values
    Report(10000, 9),                  // one channel more
    Report(10000, 8) + "\r\n\r\nend",  // blank lines within
    "本地端口修改为10005(网络端口3)",  // one line
    "",                                // the header alone
    "\r\n",                            // an empty line after the header
};

TEST_F(LogTest, AnEntryLooksTheSameWhateverItReplaces) {
    const std::vector<QString>& entries = kEntries;
    for (const QString& entry : entries) {
        SCOPED_TRACE(entry.left(40).toStdString());
        m_page.reset();  // a fresh page, before its host goes
        StartPage();
        m_page->m_stReceived.wSecond = 3;
        Show(entry, false);
        const QImage fresh = Grab();
        const DocumentContent freshContent = ContentOf(Doc());
        // A block's format is that of the line break before it: the header's is dark red.
        for (size_t i = 1; i < freshContent.blocks.size(); ++i)
            EXPECT_EQ(freshContent.blocks[i].format.foreground().color(), i == 1 ? kDarkRed : kBlue)
                << "line " << i;
        for (const QString& before : entries) {
            for (const bool history : {true, false}) {
                SCOPED_TRACE(before.left(40).toStdString() + (history ? " as history" : ""));
                m_page->m_stReceived.wSecond = 4;
                Show(before, history);
                m_page->m_LogView.GetWidget()->moveCursor(QTextCursor::End);  // scrolled down
                m_page->m_stReceived.wSecond = 3;
                Show(entry, false);
                EXPECT_TRUE(ContentOf(Doc()) == freshContent);
                EXPECT_EQ(Grab(), fresh);
            }
        }
    }
}

// What the window shows once it has repainted after an entry: the view repaints only what the
// entry changed, over what it showed of the entry before (scrolled or not), and that must come
// out as the whole view painted afresh.
TEST_F(LogTest, TheWindowRepaintsAnEntryAsAFreshViewPaintsIt) {
    QTextEdit* view = m_page->m_LogView.GetWidget();
    auto shown = [&] {
        QCoreApplication::processEvents();  // the window's repaint
        const QRect rect(view->mapTo(view->window(), QPoint(0, 0)), view->size());
        return QGuiApplication::primaryScreen()
            ->grabWindow(view->window()->winId(), rect.x(), rect.y(), rect.width(), rect.height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    };
    for (const QString& entry : kEntries) {
        SCOPED_TRACE(entry.left(40).toStdString());
        m_page->m_stReceived.wSecond = 3;
        Show(entry, false);
        const QImage fresh = Grab().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(shown(), fresh);
        for (const QString& before : kEntries) {
            for (const bool scrolled : {false, true}) {
                SCOPED_TRACE(before.left(40).toStdString() + (scrolled ? " scrolled" : ""));
                m_page->m_stReceived.wSecond = 4;
                Show(before, false);
                if (scrolled) view->moveCursor(QTextCursor::End);
                shown();
                m_page->m_stReceived.wSecond = 3;
                Show(entry, false);
                EXPECT_EQ(shown(), fresh);
            }
        }
    }
}

// What a view shows and where its points land, as far as the document layout decides it.
struct LayoutLook {
    QImage pixels;
    QSizeF size;
    std::vector<QRectF> blocks;
    std::vector<int> hits;  // fuzzy and exact, over a grid of points
    QString dragged;        // the text a mouse drag selects
    QImage pixelsDragged;   // with that selection drawn
    bool operator==(const LayoutLook&) const = default;
};

// Qt's document layout in place of the view's own, drawing for the viewport as the view's own
// does, laid out afresh and to the end (it lays a long document out in steps, and until the
// last the view's scroll range is a guess), as the view's own is at once.
void InstallQtsLayout(QTextEdit* view) {
    QTextDocument* doc = view->document();
    doc->setDocumentLayout(nullptr);
    doc->documentLayout()->setPaintDevice(view->viewport());
    doc->markContentsDirty(0, doc->characterCount());
    doc->documentLayout()->documentSize();
    QCoreApplication::processEvents();  // the size it reports once done
}

// What the view shows and where the points of a grid land, without touching the view.
LayoutLook StillLook(QTextEdit* view) {
    LayoutLook l;
    l.pixels = view->grab().toImage();
    const QAbstractTextDocumentLayout* layout = view->document()->documentLayout();
    l.size = layout->documentSize();
    for (QTextBlock b = view->document()->begin(); b.isValid(); b = b.next())
        l.blocks.push_back(layout->blockBoundingRect(b));
    for (int y = -3; y < view->viewport()->height() + 3; y += 7)
        for (int x = -3; x < view->viewport()->width() + 3; x += 13)
            for (const auto accuracy : {Qt::FuzzyHit, Qt::ExactHit})
                l.hits.push_back(layout->hitTest(QPointF(x + 0.3, y + 0.6), accuracy));
    return l;
}

void ExpectSameLook(const LayoutLook& ours, const LayoutLook& qts) {
    EXPECT_EQ(ours.pixels, qts.pixels);
    EXPECT_EQ(ours.size, qts.size);
    EXPECT_EQ(ours.blocks, qts.blocks);
    EXPECT_EQ(ours.hits, qts.hits);
}

// The log view lays out only the lines an entry rewrote: what it shows, with and without a
// selection, and where a point or a mouse drag lands must be what Qt's document layout gives
// for the same document in the same view, after each entry following each other one.
TEST_F(LogTest, TheViewsLayoutShowsAndHitsAsQtsOwn) {
    QTextEdit* view = m_page->m_LogView.GetWidget();
    QWidget* viewport = view->viewport();
    auto look = [&] {
        LayoutLook l = StillLook(view);
        const QPoint from(60, 12), to(150, 45);
        QTest::mousePress(viewport, Qt::LeftButton, {}, from);
        QTest::mouseMove(viewport, to);
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, to);
        l.dragged = view->textCursor().selectedText();
        l.pixelsDragged = Grab();
        return l;
    };
    // Beside the log's usual entries, lines wider than the view: words that wrap, and a run
    // without a break that has to be cut anywhere.
    std::vector<QString> entries = kEntries;
    entries.push_back(QStringLiteral("收到未知数据 ") + QString("FA 00 5C 41 ").repeated(40));
    entries.push_back(QStringLiteral("1号通道配置:\r\n") + QString("FA005C41").repeated(40));
    // The drag gives the view the focus, which its frame shows: it has it from the start.
    QTest::mouseClick(viewport, Qt::LeftButton);
    for (const QString& entry : entries) {
        for (const QString& before : entries) {
            SCOPED_TRACE(before.left(40).toStdString() + " then " + entry.left(40).toStdString());
            m_page->m_stReceived.wSecond = 4;
            Show(before, false);
            m_page->m_stReceived.wSecond = 3;
            Show(entry, false);
            const LayoutLook ours = look();
            InstallQtsLayout(view);
            view->moveCursor(QTextCursor::Start);
            const LayoutLook qts = look();
            ExpectSameLook(ours, qts);
            EXPECT_EQ(ours.dragged, qts.dragged);
            EXPECT_EQ(ours.pixelsDragged, qts.pixelsDragged);
            EXPECT_FALSE(qts.dragged.isEmpty() && entry.size() > 20) << "the drag selects text";
            CLogLayout::Install(view);
        }
    }
}

// A change of the view's size or font lays the entry out again as Qt's layout lays it out.
TEST_F(LogTest, TheViewsLayoutFollowsTheViewsSizeAndFontAsQtsOwn) {
    QTextEdit* view = m_page->m_LogView.GetWidget();
    const QSize size = view->size();
    const QFont font = Doc()->defaultFont();
    struct Change {
        const char* name;
        std::function<void()> apply;
    };
    const std::vector<Change> changes = {
        {"narrower", [&] { view->resize(size.width() - 150, size.height()); }},
        {"wider", [&] { view->resize(size.width() + 200, size.height()); }},
        {"lower", [&] { view->resize(size.width(), size.height() - 60); }},
        {"much narrower", [&] { view->resize(120, size.height()); }},
        {"the view's font", [&] { view->setFont(QFont(font.family(), 13)); }},
        {"the document's font",
         [&] {
             QFont f = font;
             f.setPointSize(12);
             Doc()->setDefaultFont(f);
         }},
    };
    for (const QString& entry : {Report(10000, 8), QStringLiteral("收到未知数据 ") +
                                                       QString("FA 00 5C 41 ").repeated(40)}) {
        for (const Change& change : changes) {
            SCOPED_TRACE(std::string(change.name) + " " + entry.left(20).toStdString());
            Show(entry, false);
            change.apply();
            QCoreApplication::processEvents();
            const LayoutLook ours = StillLook(view);
            InstallQtsLayout(view);
            const LayoutLook qts = StillLook(view);
            ExpectSameLook(ours, qts);
            CLogLayout::Install(view);
            view->resize(size);
            view->setFont(QFont());
            Doc()->setDefaultFont(font);
            QCoreApplication::processEvents();
        }
    }
}

// Where the keyboard takes the cursor and the selection, and how far it scrolls the view, is
// where it takes them with Qt's layout.
TEST_F(LogTest, KeysMoveAndSelectAsWithQtsLayout) {
    QTextEdit* view = m_page->m_LogView.GetWidget();
    QTest::mouseClick(view->viewport(), Qt::LeftButton);  // the focus
    struct Step {
        int key;
        Qt::KeyboardModifiers modifiers;
    };
    const std::vector<Step> steps = {
        {Qt::Key_Down, Qt::ShiftModifier},     {Qt::Key_Down, Qt::ShiftModifier},
        {Qt::Key_End, Qt::ShiftModifier},      {Qt::Key_PageDown, Qt::NoModifier},
        {Qt::Key_PageDown, Qt::ShiftModifier}, {Qt::Key_Up, Qt::ShiftModifier},
        {Qt::Key_End, Qt::ControlModifier},    {Qt::Key_PageUp, Qt::ShiftModifier},
        {Qt::Key_Home, Qt::ShiftModifier},     {Qt::Key_A, Qt::ControlModifier},
    };
    struct Where {
        int position;
        int anchor;
        QRect cursor;
        int scrolled;
        QImage pixels;
    };
    auto walk = [&] {
        view->moveCursor(QTextCursor::Start);
        view->verticalScrollBar()->setValue(0);
        std::vector<Where> path;
        for (const Step& step : steps) {
            QTest::keyClick(view, Qt::Key(step.key), step.modifiers);
            path.push_back({view->textCursor().position(), view->textCursor().anchor(),
                            view->cursorRect(), view->verticalScrollBar()->value(), Grab()});
        }
        return path;
    };
    struct Case {
        QString entry;
        bool scrolls;  // taller than the view
    };
    for (const Case& c :
         {Case{Report(10000, 8), true},
          Case{QStringLiteral("1号通道配置:\r\n") + QString("FA005C41").repeated(60), false}}) {
        SCOPED_TRACE(c.entry.left(20).toStdString());
        Show(Report(30000, 9), false);
        Show(c.entry, false);
        const std::vector<Where> ours = walk();
        InstallQtsLayout(view);
        const std::vector<Where> qts = walk();
        EXPECT_EQ(
            std::any_of(qts.begin(), qts.end(), [](const Where& w) { return w.scrolled > 0; }),
            c.scrolls);
        ASSERT_EQ(ours.size(), qts.size());
        for (size_t i = 0; i < ours.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(ours[i].position, qts[i].position);
            EXPECT_EQ(ours[i].anchor, qts[i].anchor);
            EXPECT_EQ(ours[i].cursor, qts[i].cursor);
            EXPECT_EQ(ours[i].scrolled, qts[i].scrolled);
            EXPECT_EQ(ours[i].pixels, qts[i].pixels);
        }
        CLogLayout::Install(view);
    }
}

// What the window shows of the view once it has repainted.
QImage OnScreen(QTextEdit* view) {
    QCoreApplication::processEvents();
    const QRect rect(view->mapTo(view->window(), QPoint(0, 0)), view->size());
    return QGuiApplication::primaryScreen()
        ->grabWindow(view->window()->winId(), rect.x(), rect.y(), rect.width(), rect.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// A line hidden (and marked for layout, as a hidden block has to be) leaves its place to the
// next and takes no points, and shown again takes it back, as with Qt's layout; the window
// repaints what moved.
TEST_F(LogTest, AHiddenLineLeavesItsPlaceAsWithQtsLayout) {
    QTextEdit* view = m_page->m_LogView.GetWidget();
    auto hide = [&](bool hidden) {
        QTextBlock line = Doc()->findBlockByNumber(2);
        line.setVisible(!hidden);
        Doc()->markContentsDirty(line.position(), line.length());
        QCoreApplication::processEvents();
    };
    Show(Report(10000, 2), false);
    OnScreen(view);
    hide(true);
    EXPECT_EQ(OnScreen(view), Grab().convertToFormat(QImage::Format_RGB32));
    const LayoutLook oursHidden = StillLook(view);
    hide(false);
    EXPECT_EQ(OnScreen(view), Grab().convertToFormat(QImage::Format_RGB32));
    const LayoutLook oursShown = StillLook(view);
    InstallQtsLayout(view);
    hide(true);
    const LayoutLook qtsHidden = StillLook(view);
    hide(false);
    const LayoutLook qtsShown = StillLook(view);
    ExpectSameLook(oursHidden, qtsHidden);
    ExpectSameLook(oursShown, qtsShown);
    EXPECT_NE(oursHidden.blocks, oursShown.blocks);
}

// An entry many times taller than the view: wherever the view is scrolled to, it shows the same
// and its points land where they land with Qt's layout, also once the entry has rewritten
// lines of one as tall.
TEST_F(LogTest, AnEntryFarTallerThanTheViewShowsAndHitsAsWithQtsLayout) {
    QTextEdit* view = m_page->m_LogView.GetWidget();
    QScrollBar* bar = view->verticalScrollBar();
    auto look = [&] {
        std::vector<LayoutLook> looks;
        for (const int part : {0, 1, 2, 3, 4}) {
            bar->setValue(bar->maximum() * part / 4);
            LayoutLook l;
            l.pixels = Grab();
            l.size = Doc()->documentLayout()->documentSize();
            for (int y = -3; y < view->viewport()->height() + 3; y += 5)
                for (int x = -3; x < view->viewport()->width() + 3; x += 17)
                    for (const auto accuracy : {Qt::FuzzyHit, Qt::ExactHit})
                        l.hits.push_back(Doc()->documentLayout()->hitTest(
                            QPointF(x + 0.3, bar->value() + y + 0.6), accuracy));
            looks.push_back(l);
        }
        return looks;
    };
    Show(Report(10000, 100), false);
    Show(Report(30000, 100), false);
    ASSERT_GT(Doc()->documentLayout()->documentSize().height(), 3 * 2000);
    const std::vector<LayoutLook> ours = look();
    InstallQtsLayout(view);
    const std::vector<LayoutLook> qts = look();
    ASSERT_EQ(ours.size(), qts.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        SCOPED_TRACE(i);
        ExpectSameLook(ours[i], qts[i]);
    }
}

// A mouse drag that goes on while an entry comes selects, and shows, what it does with Qt's
// layout.
TEST_F(LogTest, ADragOverAnArrivingEntrySelectsAsWithQtsLayout) {
    QTextEdit* view = m_page->m_LogView.GetWidget();
    QWidget* viewport = view->viewport();
    auto drag = [&] {
        Show(Report(10000, 8), false);
        QTest::mousePress(viewport, Qt::LeftButton, {}, QPoint(60, 12));
        QTest::mouseMove(viewport, QPoint(100, 60));
        m_page->m_stReceived.wSecond = 4;
        Show(Report(30000, 9), false);
        QTest::mouseMove(viewport, QPoint(150, 90));
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, QPoint(150, 90));
        m_page->m_stReceived.wSecond = 3;
        return std::pair(view->textCursor().selectedText(), Grab());
    };
    QTest::mouseClick(viewport, Qt::LeftButton);  // the focus
    const auto ours = drag();
    InstallQtsLayout(view);
    const auto qts = drag();
    EXPECT_FALSE(qts.first.isEmpty());
    EXPECT_EQ(ours.first, qts.first);
    EXPECT_EQ(ours.second, qts.second);
}

// An entry repaints the lines that changed: one that differs from the entry before in its body
// alone leaves the header's line as it is on the screen, and a new header is repainted.
TEST_F(LogTest, AnEntryRepaintsOnlyTheLinesThatChanged) {
    QTextEdit* view = m_page->m_LogView.GetWidget();
    struct PaintedRegion : QObject {
        QRegion region;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint)
                region += static_cast<QPaintEvent*>(event)->region();
            return false;
        }
    } painted;
    view->viewport()->installEventFilter(&painted);
    Show("本地端口修改为10001(网络端口1)", false);
    QCoreApplication::processEvents();
    const QRectF header = Doc()->documentLayout()->blockBoundingRect(Doc()->begin());
    const QRect headerOnScreen = header.toAlignedRect().adjusted(2, 2, -2, -2);
    ASSERT_FALSE(headerOnScreen.isEmpty());

    painted.region = QRegion();
    Show("本地端口修改为10002(网络端口2)", false);  // received in the same second
    QCoreApplication::processEvents();
    EXPECT_FALSE(painted.region.isEmpty());
    EXPECT_FALSE(painted.region.intersects(headerOnScreen));

    painted.region = QRegion();
    m_page->m_stReceived.wSecond = 4;
    Show("本地端口修改为10002(网络端口2)", false);
    QCoreApplication::processEvents();
    EXPECT_TRUE(painted.region.intersects(headerOnScreen));
    EXPECT_EQ(view->textCursor().position(), 0);
    view->viewport()->removeEventFilter(&painted);
}

// The first entry after a quiet spell goes into the view at once; those that follow within the
// frame reach it once, as the last of them, at the next frame, without anyone asking for it.
TEST_F(LogTest, EntriesWithinAFrameReachTheViewOnceAsTheLast) {
    QTest::qWait(2 * LOG_FRAME_MS);  // quiet since the page started
    int edits = 0;
    QObject::connect(Doc(), &QTextDocument::contentsChanged, [&] { ++edits; });
    m_page->ShowLogEntry("first", false);
    EXPECT_EQ(Doc()->toPlainText(), kReplyHeader + "\nfirst");
    for (const char* body : {"second", "third"}) m_page->ShowLogEntry(body, false);
    EXPECT_EQ(Doc()->toPlainText(), kReplyHeader + "\nfirst") << "nothing more before the frame";
    ASSERT_TRUE(QTest::qWaitFor([&] { return edits == 2; }, 1000));
    QTest::qWait(3 * LOG_FRAME_MS);
    EXPECT_EQ(Doc()->toPlainText(), kReplyHeader + "\nthird");
    EXPECT_EQ(edits, 2);
}

TEST_F(LogTest, AStreamOfEntriesFillsAtMostOneFramePerFrameTime) {
    int edits = 0;
    QObject::connect(Doc(), &QTextDocument::contentsChanged, [&] { ++edits; });
    QElapsedTimer clock;
    clock.start();
    int n = 0;
    while (clock.elapsed() < 10 * LOG_FRAME_MS) {
        m_page->ShowLogEntry(QString::number(++n), false);
        QTest::qWait(1);
    }
    const qint64 elapsed = clock.elapsed();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return Doc()->toPlainText() == kReplyHeader + "\n" + QString::number(n); }, 1000));
    EXPECT_GT(n, edits);
    EXPECT_LE(edits, clock.elapsed() / LOG_FRAME_MS + 1) << "in " << elapsed << " ms";
}

TEST_F(LogTest, TheStatusLineShowsOneTextAtATime) {
    m_page->SetStatusText("建立了到192.168.1.200的连接.");
    EXPECT_EQ(m_page->GetDlgItemText(IDC_STATUS), "建立了到192.168.1.200的连接.");
    m_page->SetStatusText("设备配置失败！");
    EXPECT_EQ(m_page->GetDlgItemText(IDC_STATUS), "设备配置失败！");
    m_page->SetStatusText("");
    EXPECT_EQ(m_page->GetDlgItemText(IDC_STATUS), "");
}
