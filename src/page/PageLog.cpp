// The page's two outputs: the status line (control 1004) and the log view (control 1002), which
// holds one entry at a time: a time-stamped header line in dark red, then the body in blue.

#include <QColor>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include "page/Pages.h"

namespace {

const QColor kHeaderColour(120, 0, 0);
const QColor kBodyColour(0, 100, 160);

// Changes only the colour of the view characters [from, to).
void ColourRun(QTextDocument* doc, int from, int to, const QColor& colour) {
    QTextCursor run(doc);
    run.setPosition(from);
    run.setPosition(to, QTextCursor::KeepAnchor);
    QTextCharFormat format;
    format.setForeground(colour);
    run.mergeCharFormat(format);
}

}  // namespace

void CPages::SetStatusText(const QString& text) {
    SetDlgItemText(IDC_STATUS, text);
}

void CPages::ShowLogEntry(const QString& body, bool fromHistory) {
    // Replies carry the time their data arrived; history is stamped when it is shown.
    const SystemTime time = fromHistory ? GetUtc8Time() : m_stReceived;
    const char* templ = fromHistory ? "▲ %02d:%02d:%02d 加载上次历史配置信息 ---------------->\r\n"
                                    : "▲ %02d:%02d:%02d 收到设备应答信息 ---------------->\r\n";
    const QString header = QString::asprintf(templ, time.wHour, time.wMinute, time.wSecond);

    // The view holds each "\r\n" as one line break, so the header's line break is its last
    // view character.
    QString text = header + body;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const int bodyStart = static_cast<int>(header.size()) - 1;

    QTextEdit* view = m_LogView.GetWidget();
    if (view == nullptr) return;  // no window
    QTextDocument* doc = view->document();
    doc->clear();
    QTextCursor cursor(doc);
    cursor.insertText(text, m_LogFormat);
    const int end = doc->characterCount() - 1;  // the document's closing paragraph mark
    ColourRun(doc, 0, bodyStart, kHeaderColour);
    ColourRun(doc, bodyStart, end, kBodyColour);
    view->moveCursor(QTextCursor::Start);
}
