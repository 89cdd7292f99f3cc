// The page's two outputs: the status line (control 1004) and the log view (control 1002), which
// holds one entry at a time: a time-stamped header line in dark red, then the body in blue.

#include <QColor>
#include <QFont>
#include <QStringList>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include "page/Pages.h"

namespace {

const QColor kHeaderColour(120, 0, 0);
const QColor kBodyColour(0, 100, 160);

}  // namespace

void CPages::SetLogDefaultFormat() {
    QTextEdit* view = m_LogView.GetWidget();
    QTextCharFormat format = view->currentCharFormat();
    format.setFontWeight(QFont::Bold);
    format.setFontPointSize(10);
    format.setForeground(kBodyColour);
    // The second and third names find the same face, or a CJK face like it, where the first
    // is not installed under its Chinese name.
    format.setFontFamilies(QStringList{QStringLiteral("微软雅黑"),
                                       QStringLiteral("Microsoft YaHei"),
                                       QStringLiteral("WenQuanYi Micro Hei")});
    view->setCurrentCharFormat(format);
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
    const int bodyStart = static_cast<int>(header.size()) - 1;
    if (m_bHoldLogEntry) {
        m_strHeldLogEntry = text;
        m_nHeldLogBodyStart = bodyStart;
        m_bLogEntryHeld = true;
        return;
    }
    RenderLogEntry(text, bodyStart);
}

void CPages::RenderLogEntry(const QString& text, int bodyStart) {
    QTextEdit* view = m_LogView.GetWidget();
    if (view == nullptr) return;  // no window
    QTextCharFormat headerFormat = m_LogFormat;
    headerFormat.setForeground(kHeaderColour);
    QTextCharFormat bodyFormat = m_LogFormat;
    bodyFormat.setForeground(kBodyColour);
    QTextDocument* doc = view->document();
    doc->clear();
    // One edit: the view lays the entry out once, not once per change.
    QTextCursor cursor(doc);
    cursor.beginEditBlock();
    cursor.insertText(text.left(bodyStart), headerFormat);
    cursor.insertText(text.mid(bodyStart), bodyFormat);
    cursor.endEditBlock();
    view->moveCursor(QTextCursor::Start);
}
