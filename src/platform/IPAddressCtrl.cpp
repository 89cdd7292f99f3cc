#include "platform/IPAddressCtrl.h"

#include <QClipboard>
#include <QDropEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QStyleOptionFrame>

namespace {

constexpr int kFrame = 2;
constexpr int kMaxDigits = 3;
constexpr int kMaxValue = 255;

}  // namespace

CIPAddressCtrl::CIPAddressCtrl(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_InputMethodEnabled, false);
    // One validator serves all four fields. It accepts empty text, so a field can be blanked, and
    // it lets 256 to 999 through, which OnFieldEdited then lowers.
    auto* digits =
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,3}")), this);
    for (int i = 0; i < 4; ++i) {
        auto* field = new QLineEdit(this);
        field->setFrame(false);
        field->setAlignment(Qt::AlignCenter);
        field->setMaxLength(kMaxDigits);
        field->setValidator(digits);
        field->setContextMenuPolicy(Qt::NoContextMenu);
        field->installEventFilter(this);
        // textEdited fires for user edits but not for setText, so filling the fields from code
        // neither moves the focus nor re-enters OnFieldEdited.
        connect(field, &QLineEdit::textEdited, this, [this, i] { OnFieldEdited(i); });
        m_fields[i] = field;
    }
    for (int i = 0; i < 3; ++i) setTabOrder(m_fields[i], m_fields[i + 1]);
    setFocusProxy(m_fields[0]);
    SetTabStop(true);
}

void CIPAddressCtrl::SetAddress(DWORD hostOrder) {
    for (int i = 0; i < 4; ++i) {
        // The shifts are 24, 16, 8 and 0, so 0xC0A80105 shows as 192, 168, 1 and 5.
        m_fields[i]->setText(QString::number((hostOrder >> (24 - 8 * i)) & 0xFFu));
    }
}

int CIPAddressCtrl::GetAddress(DWORD& hostOrder) const {
    DWORD value = 0;
    int filled = 0;
    for (const QLineEdit* field : m_fields) {
        DWORD byte = 0;
        const QString text = field->text();
        if (!text.isEmpty()) {
            byte = static_cast<DWORD>(qMin(text.toInt(), kMaxValue));
            ++filled;
        }
        value = (value << 8) | byte;
    }
    hostOrder = value;
    return filled;
}

void CIPAddressCtrl::ClearAddress() {
    for (QLineEdit* field : m_fields) field->clear();
}

void CIPAddressCtrl::SetTabStop(bool tabStop) {
    // StrongFocus is click and Tab together, so the first field can still be clicked when the
    // control is no tab stop.
    m_fields[0]->setFocusPolicy(tabStop ? Qt::StrongFocus : Qt::ClickFocus);
    for (int i = 1; i < 4; ++i) m_fields[i]->setFocusPolicy(Qt::ClickFocus);
}

void CIPAddressCtrl::OnFieldEdited(int index) {
    QLineEdit* field = m_fields[index];
    // Typing 300 leaves 255. setText puts the cursor at the end, so the test below still sees a
    // completed field and moves on.
    if (field->text().toInt() > kMaxValue) field->setText(QString::number(kMaxValue));
    // The cursor must be behind the third digit: a 1 typed in front of 92 makes 192 but leaves the
    // cursor at 1, and the focus stays for further editing.
    if (field->text().size() == kMaxDigits && field->cursorPosition() == kMaxDigits && index < 3) {
        EnterField(index + 1, true, false);
    }
}

// `selectAll` takes precedence over `cursorAtEnd`. The focus moves first, so the selection or
// cursor set afterwards is the one that remains.
void CIPAddressCtrl::EnterField(int index, bool selectAll, bool cursorAtEnd) {
    QLineEdit* field = m_fields[index];
    field->setFocus(Qt::OtherFocusReason);
    if (selectAll) {
        field->selectAll();
    } else {
        field->setCursorPosition(cursorAtEnd ? field->text().size() : 0);
    }
}

bool CIPAddressCtrl::eventFilter(QObject* watched, QEvent* event) {
    int index = 0;
    while (index < 4 && m_fields[index] != watched) ++index;
    if (index == 4) return QWidget::eventFilter(watched, event);
    // A whole address fills the four fields however it comes in: the field alone would refuse
    // its dots. Anything else goes into the field as the field takes it.
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::MiddleButton && clipboard->supportsSelection() &&
            PasteAddress(clipboard->text(QClipboard::Selection)))
            return true;
    } else if (event->type() == QEvent::Drop) {
        auto* drop = static_cast<QDropEvent*>(event);
        if (drop->mimeData()->hasText() && PasteAddress(drop->mimeData()->text())) {
            drop->acceptProposedAction();
            return true;
        }
    }
    if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
    QLineEdit* field = m_fields[index];
    const auto* key = static_cast<QKeyEvent*>(event);
    // When the clipboard holds no dotted address, the key press runs on to the field, which pastes
    // what its validator accepts.
    if (key->matches(QKeySequence::Paste) && PasteAddress(clipboard->text())) return true;
    // Shift+Tab can arrive as Key_Backtab or as Key_Tab with the Shift modifier.
    const bool backtab = key->key() == Qt::Key_Backtab ||
                         (key->key() == Qt::Key_Tab && (key->modifiers() & Qt::ShiftModifier));
    if (backtab && index > 0 && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        // The control is one tab stop: backwards from any field goes to the stop before it.
        m_fields[0]->setFocus(Qt::BacktabFocusReason);
        focusNextPrevChild(false);
        return true;
    }
    const bool noSelection = !field->hasSelectedText();
    switch (key->key()) {
        case Qt::Key_Period: {
            // A dot closes the digits typed before it. After a move into a field (by a dot, or by
            // itself after a third digit) the field is empty or wholly selected, so a dot there
            // has nothing to close and is swallowed: "192.168.1.5" types as it reads over any
            // content.
            const int before = noSelection ? field->cursorPosition() : field->selectionStart();
            if (before > 0 && index < 3) EnterField(index + 1, true, false);
            return true;
        }
        case Qt::Key_Left:
        case Qt::Key_Backspace:
            // Backspace at the start of a field only moves to the end of the previous one; it
            // takes a second press to delete a digit there.
            if (noSelection && field->cursorPosition() == 0 && index > 0) {
                EnterField(index - 1, false, true);
                return true;
            }
            break;
        case Qt::Key_Right:
            if (noSelection && field->cursorPosition() == field->text().size() && index < 3) {
                EnterField(index + 1, false, false);
                return true;
            }
            break;
        default:
            break;
    }
    return QWidget::eventFilter(watched, event);
}

bool CIPAddressCtrl::PasteAddress(const QString& text) {
    static const QRegularExpression dotted(
        QStringLiteral("^(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})$"));
    const QRegularExpressionMatch match = dotted.match(text.trimmed());
    if (!match.hasMatch()) return false;  // digits alone go into the field as typed
    for (int i = 0; i < 4; ++i) {
        // Going through a number drops leading zeros and holds large values: 010 becomes 10 and
        // 300 becomes 255.
        m_fields[i]->setText(QString::number(qMin(match.captured(i + 1).toInt(), kMaxValue)));
    }
    EnterField(3, false, true);
    return true;
}

// Layout and painting both take the gap from here, so the dots fit the spaces left between the
// fields.
int CIPAddressCtrl::DotWidth() const {
    return fontMetrics().horizontalAdvance(QLatin1Char('.')) + 4;
}

void CIPAddressCtrl::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    LayoutFields();
}

void CIPAddressCtrl::LayoutFields() {
    const QRect inner = rect().adjusted(kFrame, kFrame, -kFrame, -kFrame);
    const int dot = DotWidth();
    // With 120 px inside the frame and dots of 8 px, each field gets (120 - 24) / 4 = 24 px. A
    // remainder of up to 3 px stays empty at the right, and a control too narrow for its dots gets
    // fields of zero width rather than negative.
    const int fieldWidth = qMax(0, (inner.width() - 3 * dot) / 4);
    int x = inner.left();
    for (QLineEdit* field : m_fields) {
        field->setGeometry(x, inner.top(), fieldWidth, inner.height());
        x += fieldWidth + dot;
    }
}

void CIPAddressCtrl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOptionFrame frame;
    frame.initFrom(this);
    frame.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, this);
    frame.midLineWidth = 0;
    frame.state |= QStyle::State_Sunken;
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &frame, &painter, this);
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
    const int dot = DotWidth();
    for (int i = 0; i < 3; ++i) {
        const QRect field = m_fields[i]->geometry();
        // QRect::right() is the last column inside the field, so the gap begins one pixel further
        // on.
        painter.drawText(QRect(field.right() + 1, field.top(), dot, field.height()),
                         Qt::AlignCenter, QStringLiteral("."));
    }
}

void CIPAddressCtrl::changeEvent(QEvent* event) {
    // The dot's width depends on the font, so the fields must be placed again even though the
    // control keeps its size.
    if (event->type() == QEvent::FontChange) LayoutFields();
    QWidget::changeEvent(event);
}
