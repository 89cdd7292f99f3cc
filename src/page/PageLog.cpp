// The page's two outputs: the status line (control 1004) and the log view (control 1002), which
// holds one entry at a time: a time-stamped header line in dark red, then the body in blue.

#include <QColor>
#include <QFont>
#include <QScrollBar>
#include <QStringList>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QTimer>

#include "page/LogLayout.h"
#include "page/Pages.h"
#include "platform/core/CjkFonts.h"

namespace {

const QColor kHeaderColour(120, 0, 0);
const QColor kBodyColour(0, 100, 160);

}  // namespace

void CPages::SetLogDefaultFormat() {
    QTextEdit* view = m_LogView.GetWidget();
    // Lays out only the lines an entry rewrote; Qt's own layout lays out everything between
    // the first and the last of them again.
    CLogLayout::Install(view);
    QTextCharFormat format = view->currentCharFormat();
    format.setFontWeight(QFont::Bold);
    format.setFontPointSize(10);
    format.setForeground(kBodyColour);
    // The second name finds the same face where it is not installed under its Chinese name; the
    // Debian CJK faces stand in where it is not installed at all.
    format.setFontFamilies(
        WithHeiFallback({QStringLiteral("微软雅黑"), QStringLiteral("Microsoft YaHei")}));
    view->setCurrentCharFormat(format);
    // Each entry replaces the whole content: nothing to undo, and no undo history to grow.
    view->setUndoRedoEnabled(false);
    m_pLogFrame = new QTimer(view);
    m_pLogFrame->setSingleShot(true);
    m_pLogFrame->setTimerType(Qt::PreciseTimer);
    QObject::connect(m_pLogFrame, &QTimer::timeout, view, [this] { FlushLogView(); });
    view->document()->setDefaultFont(format.font());
    m_LogFormat = format;
}

void CPages::SetStatusText(const QString& text) {
    SetDlgItemText(IDC_STATUS, text);
}

void CPages::ShowLogEntry(const QString& body, bool fromHistory) {
    // Replies carry the time their data arrived; history is stamped when it is shown.
    const SystemTime time = fromHistory ? GetUtc8Time() : m_stReceived;
    const QString templ = fromHistory
                              ? tr("▲ %02d:%02d:%02d 加载上次历史配置信息 ---------------->\r\n")
                              : tr("▲ %02d:%02d:%02d 收到设备应答信息 ---------------->\r\n");
    const QString header =
        QString::asprintf(qUtf8Printable(templ), time.wHour, time.wMinute, time.wSecond);

    // The view holds each "\r\n" as one line break, so the header's line break is its last
    // view character.
    QString text = header + body;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    m_strHeldLogEntry = text;
    m_nHeldLogBodyStart = static_cast<int>(header.size()) - 1;
    m_bLogEntryHeld = true;
    if (m_pLogFrame == nullptr || m_pLogFrame->isActive()) return;  // that frame shows this one
    // The first entry after a quiet spell goes into the view at once; under a stream of entries,
    // at most one per frame.
    const qint64 sinceLast = m_LogFrameClock.isValid() ? m_LogFrameClock.elapsed() : LOG_FRAME_MS;
    if (sinceLast >= LOG_FRAME_MS)
        FlushLogView();
    else
        m_pLogFrame->start(static_cast<int>(LOG_FRAME_MS - sinceLast));
}

void CPages::FlushLogView() {
    if (!m_bLogEntryHeld) return;
    m_bLogEntryHeld = false;
    if (m_pLogFrame != nullptr) m_pLogFrame->stop();
    m_LogFrameClock.start();
    RenderLogEntry(m_strHeldLogEntry, m_nHeldLogBodyStart);
}

namespace {

// True when `block` holds `line` in `format` alone.
bool BlockHolds(const QTextBlock& block, QStringView line, const QTextCharFormat& format) {
    if (block.length() - 1 != line.size()) return false;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (fragment.charFormat() != format ||
            QStringView(fragment.text()) !=
                line.mid(fragment.position() - block.position(), fragment.length()))
            return false;
    }
    return true;
}

}  // namespace

void CPages::RenderLogEntry(const QString& text, int bodyStart) {
    QTextEdit* view = m_LogView.GetWidget();
    if (view == nullptr) return;  // no window
    QTextCharFormat headerFormat = m_LogFormat;
    headerFormat.setForeground(kHeaderColour);
    QTextCharFormat bodyFormat = m_LogFormat;
    bodyFormat.setForeground(kBodyColour);
    // The header is the first line, its line break the first block separator. Successive entries
    // share most of their lines (a report after a report differs in its time and the values that
    // changed), so only the lines that differ are rewritten: the view lays out and shapes those
    // alone, and the unchanged blocks keep their layouts. The document ends up as one written
    // from empty would be: the same blocks, texts and formats, separators included.
    const QList<QStringView> lines = QStringView(text).split(u'\n');
    Q_ASSERT(bodyStart == lines.front().size() + 1);  // just after the header's line break
    QTextDocument* document = view->document();
    QTextCursor cursor(document);
    bool editing = false;
    auto edit = [&] {
        if (!editing) cursor.beginEditBlock();
        editing = true;
    };
    QTextBlock block = document->begin();
    int i = 0;
    for (; i < lines.size() && block.isValid(); ++i, block = block.next()) {
        const QTextCharFormat& format = i == 0 ? headerFormat : bodyFormat;
        if (BlockHolds(block, lines[i], format)) continue;
        edit();
        // The new line goes in after the old, which then goes: the view's cursor, at the start,
        // stays there (text put in where it stands would push it on).
        const int start = block.position();
        const int end = start + block.length() - 1;
        cursor.setPosition(end);
        cursor.insertText(lines[i].toString(), format);
        cursor.setPosition(start);
        cursor.setPosition(end, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    if (block.isValid()) {
        // Fewer lines than before: the rest goes, from the last kept line's end.
        edit();
        cursor.setPosition(block.previous().position() + block.previous().length() - 1);
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    if (i < lines.size()) {
        edit();
        cursor.movePosition(QTextCursor::End);
        for (; i < lines.size(); ++i) {
            // A line break belongs to the line before it.
            cursor.insertText(QStringLiteral("\n"), i == 1 ? headerFormat : bodyFormat);
            if (!lines[i].isEmpty()) cursor.insertText(lines[i].toString(), bodyFormat);
        }
    }
    if (editing) {
        // The view shapes a block's text to lay it out and, unless the layout keeps the glyphs,
        // again for every paint.
        for (QTextBlock b = document->begin(); b.isValid(); b = b.next())
            b.layout()->setCacheEnabled(true);
        cursor.endEditBlock();
    }
    // At the top, as an entry written into the empty view is. A cursor already there is left
    // alone: moving it repaints the line under it.
    const QTextCursor shown = view->textCursor();
    if (shown.position() != 0 || shown.hasSelection()) view->moveCursor(QTextCursor::Start);
    view->verticalScrollBar()->setValue(0);
    view->horizontalScrollBar()->setValue(0);
}
