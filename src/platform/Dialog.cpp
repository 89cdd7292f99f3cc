/*
 * Builds a window of Qt widgets from a dialog template and passes its input on to WindowProc as
 * Windows-style messages. Create and DoModal both go through CreateWindowContents, which makes the
 * controls, attaches the handle and then runs OnInitDialog; DestroyWindow takes this down again,
 * so one object can be created repeatedly. Button clicks, Enter, Escape and closing by the frame
 * become WM_COMMAND, and IDOK and IDCANCEL fall through to OnOK and OnCancel in DefWindowProc.
 * m_controls matches m_template.controls index for index, while m_items looks controls up by id.
 */
#include "platform/Dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTextEdit>
#include <QWheelEvent>
#include <algorithm>

#include "platform/DataExchange.h"
#include "platform/DialogControls.h"
#include "platform/IPAddressCtrl.h"
#include "platform/KeyMapping.h"
#include "platform/PreTranslateFilter.h"
#include "platform/core/CjkFonts.h"

namespace {

// CreateControls sets this dynamic property on each control, and GetDlgCtrlID reads it back.
const char* const kCtrlIdProperty = "quilletCtrlId";

// round(value * num / den), halves away from zero.
int MulDiv(int value, int num, int den) {
    // The product is 64-bit so that it cannot overflow before the division. Integer division drops
    // the fraction, so a negative product is negated, rounded and negated back: -3 * 3 / 2 gives
    // -((9 + 1) / 2) = -5. The divisor must be positive.
    const long long product = static_cast<long long>(value) * num;
    const long long half = den / 2;
    return static_cast<int>(product >= 0 ? (product + half) / den : -((-product + half) / den));
}

// The frame of a dialog that is a window of its own: `type` is Qt::Window for a modeless
// dialog, Qt::Dialog for a modal run.
Qt::WindowFlags TopLevelFlags(Qt::WindowType type, unsigned style) {
    // CustomizeWindowHint switches off Qt's default frame buttons, so the window has only the
    // hints added below.
    Qt::WindowFlags flags = type | Qt::CustomizeWindowHint;
    if (style & DLG_CAPTION) {
        flags |= Qt::WindowTitleHint;
        if (style & DLG_SYSMENU) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    } else {
        flags |= Qt::FramelessWindowHint;
    }
    return flags;
}

}  // namespace

int GetDlgCtrlID(const QWidget* widget) {
    for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
        const QVariant id = w->property(kCtrlIdProperty);
        if (id.isValid()) return id.toInt();
        // The search ends at the nearest dialog or window, so a widget inside a nested dialog
        // never answers with an id from the dialog around it.
        if (dynamic_cast<const CDialog*>(w) != nullptr || w->isWindow()) break;
    }
    return -1;
}

CDialog::CDialog(const DialogTemplate& dialogTemplate)
    : QDialog(nullptr), m_template(dialogTemplate) {
    InstallPreTranslateFilter();
}

CDialog::~CDialog() {
    // The derived parts are gone: no message reaches their handlers any more.
    DetachWindowHandle();
}

BOOL CDialog::Create(CWnd* owner) {
    if (m_bCreated) return FALSE;
    m_pOwner = owner;
    if (auto* ownerWidget = dynamic_cast<QWidget*>(owner)) {
        // Qt::Widget embeds the dialog in its owner, and the template position then counts from
        // the owner's corner. The top-level branch uses only the template's size.
        setParent(ownerWidget, Qt::Widget);
        move(MapDialogRect(m_template.rect).topLeft());
    } else {
        setWindowFlags(TopLevelFlags(Qt::Window, m_template.style));
    }
    CreateWindowContents();
    return TRUE;
}

void CDialog::CreateWindowContents() {
    setWindowTitle(TemplateText(m_template.textContext, m_template.caption));
    QFont dialogFont = font();
    dialogFont.setFamilies(WithHeiFallback({QString::fromStdString(m_template.fontFace)}));
    // Points become pixels at a fixed 96 per inch, whatever the screen: 9 points give (864 + 36) /
    // 72 = 12 pixels.
    dialogFont.setPixelSize(MulDiv(m_template.fontPoints, 96, 72));
    setFont(dialogFont);

    const QSize size = MapDialogRect(m_template.rect).size();
    if (m_template.style & DLG_MODALFRAME) {
        setFixedSize(size);
    } else {
        resize(size);
    }

    // The content widget must exist before CreateControls, which takes its parent from
    // GetClientWidget. The bar is a child of the dialog instead, so shifting the content leaves it
    // in place.
    if (m_template.style & DLG_VSCROLL) {
        m_pContent = new QWidget(this);
        // Opaque, so that shifting it repaints only the strip that comes into view.
        m_pContent->setAutoFillBackground(true);
        CreateScrollBar();
        // A new window's scroll range, until the window sets its own.
        SetScrollInfo(SB_VERT, 0, 100, 0, 0, FALSE);
    }
    CreateControls();
    LayoutScrollBar();

    // Both flags are set before OnInitDialog runs: UpdateData refuses to work until m_bCreated is
    // true, and an EndDialog call made during initialisation must not be cleared afterwards.
    m_bCreated = true;
    m_bEndRequested = false;
    AttachWindowHandle();
    if (!isWindow()) hide();  // a child stays hidden until it is shown

    if (OnInitDialog()) {
        for (size_t i = 0; i < m_controls.size(); ++i) {
            QWidget* control = m_controls[i];
            // Tests isHidden, not isVisible: while the dialog itself is not yet shown, none of its
            // controls is visible, but only those hidden explicitly count as hidden.
            if (control != nullptr && (m_template.controls[i].style & CTL_TABSTOP) &&
                IsFocusableKind(m_template.controls[i].kind) && control->isEnabled() &&
                !control->isHidden()) {
                control->setFocus(Qt::TabFocusReason);
                break;
            }
        }
    }
    if ((m_template.style & DLG_VISIBLE) && !m_bEndRequested) show();
}

void CDialog::CreateControls() {
    QWidget* parent = GetClientWidget();
    QWidget* previousFocusable = nullptr;
    for (const ControlTemplate& control : m_template.controls) {
        QWidget* widget = CreateDialogControl(control, m_template.textContext, parent);
        widget->setObjectName(QString::number(control.id));
        widget->setProperty(kCtrlIdProperty, control.id);
        QRect rect = MapDialogRect(control.rect);
        if (control.kind == ControlKind::ComboBox) {
            // The template gives the dropped list's height; the closed box is one line high.
            rect.setHeight(std::min(rect.height(), widget->sizeHint().height()));
        }
        widget->setGeometry(rect);
        if (control.style & CTL_DISABLED) widget->setEnabled(false);
        if (control.style & CTL_HIDDEN) widget->hide();
        if (IsFocusableKind(control.kind)) {
            const bool tabStop = (control.style & CTL_TABSTOP) != 0;
            if (auto* address = qobject_cast<CIPAddressCtrl*>(widget)) {
                address->SetTabStop(tabStop);
            } else {
                // Without a tab stop the control still takes the focus by click, but Tab skips it.
                widget->setFocusPolicy(tabStop ? Qt::StrongFocus : Qt::ClickFocus);
            }
            if (previousFocusable != nullptr) QWidget::setTabOrder(previousFocusable, widget);
            previousFocusable = widget;
        }
        if (auto* button = qobject_cast<QPushButton*>(widget); button && control.id >= 0) {
            const int id = control.id;
            connect(button, &QPushButton::clicked, this, [this, id] { SendCommand(id); });
        }
        // A negative id is not entered, so GetDlgItem cannot find such a control. When an id
        // occurs twice, the later control replaces the earlier one here.
        if (control.id >= 0) m_items[control.id] = widget;
        // Added for every control, whatever its id or kind, because other methods use the same
        // index for m_controls and m_template.controls.
        m_controls.emplace_back(widget);
    }
    // Frames stay behind the controls they surround.
    for (QWidget* widget : m_controls) {
        if (qobject_cast<QGroupBox*>(widget) != nullptr) widget->lower();
    }
}

INT_PTR CDialog::DoModal() {
    if (m_bCreated) return -1;
    QWidget* ownerWidget = QApplication::activeModalWidget();
    if (ownerWidget == nullptr) ownerWidget = QApplication::activeWindow();
    // Not this window itself (still the active one just after an earlier run), nor its popups.
    for (QWidget* w = ownerWidget; w != nullptr; w = w->parentWidget()) {
        if (w == this) ownerWidget = nullptr;
    }
    if (ownerWidget != nullptr && !ownerWidget->isVisible()) ownerWidget = nullptr;
    // Null when the owning window is a plain Qt widget and no CWnd; Qt still treats that window as
    // the parent.
    m_pOwner = dynamic_cast<CWnd*>(ownerWidget);
    const Qt::WindowFlags flags = TopLevelFlags(Qt::Dialog, m_template.style);
    setParent(ownerWidget, flags);
    CreateWindowContents();
    // Skipped when OnInitDialog has already ended the dialog; entering the loop then would show a
    // finished dialog.
    if (!m_bEndRequested) exec();
    // The result comes from EndDialog, not from exec, so a run that stops because the window was
    // hidden or destroyed is told apart and answers -1.
    const INT_PTR result = m_bEndRequested ? m_nEndResult : -1;
    DestroyWindow();
    // Qt deletes children with their parent, so the dialog object must not stay a child of an
    // owner that may go first.
    setParent(nullptr, flags);
    m_pOwner = nullptr;
    return result;
}

void CDialog::EndDialog(int result) {
    // Recorded before done, which hides the window and lets exec return to DoModal, where both
    // values are read.
    m_bEndRequested = true;
    m_nEndResult = result;
    done(result);
}

BOOL CDialog::DestroyWindow() {
    if (!m_bCreated) return FALSE;
    // Sent while the controls still exist, so a handler can still read them.
    WindowProc(WM_DESTROY, 0, 0);
    // A copy, because destroying the owned dialogs may change the live child list during the loop.
    const QObjectList owned = children();
    for (QObject* child : owned) {
        if (auto* dialog = dynamic_cast<CDialog*>(child)) dialog->DestroyWindow();
    }
    hide();
    // Later: a control may be the sender of the click that got us here.
    for (QWidget* control : m_controls) {
        if (control != nullptr) {
            control->hide();
            control->deleteLater();
        }
    }
    m_controls.clear();
    m_items.clear();
    if (m_pScrollBar) m_pScrollBar->deleteLater();
    if (m_pContent) m_pContent->deleteLater();
    // deleteLater leaves the widgets alive until the event loop runs. Clearing the pointers now
    // makes GetClientWidget and LayoutScrollBar stop using them at once.
    m_pScrollBar = nullptr;
    m_pContent = nullptr;
    m_bCreated = false;
    DetachWindowHandle();
    return TRUE;
}

BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::DoDataExchange(CDataExchange*) {}

BOOL CDialog::UpdateData(BOOL bSaveAndValidate) {
    if (!m_bCreated) return FALSE;
    // A fresh object for each exchange, so the last prepared control is never carried over from an
    // earlier run.
    CDataExchange dx(this, bSaveAndValidate);
    try {
        DoDataExchange(&dx);
    } catch (const CDataExchangeFailure&) {
        return FALSE;
    }
    return TRUE;
}

void CDialog::OnOK() {
    if (!UpdateData(TRUE)) return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

LRESULT CDialog::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND) {
        switch (static_cast<int>(LOWORD(wParam))) {
            case IDOK:
                OnOK();
                return 0;
            case IDCANCEL:
                OnCancel();
                return 0;
            default:
                break;
        }
    }
    return CWnd::DefWindowProc(message, wParam, lParam);
}

QWidget* CDialog::GetDlgItem(int id) const {
    const auto it = m_items.find(id);
    // Also null when the id is known but its widget has been deleted, since the QPointer clears
    // itself.
    return it == m_items.end() ? nullptr : it->second.data();
}

// An unknown id does nothing, as qobject_cast of null is null. Combo boxes are not handled here,
// although GetDlgItemText reads them.
void CDialog::SetDlgItemText(int id, const QString& text) {
    QWidget* control = GetDlgItem(id);
    if (auto* label = qobject_cast<QLabel*>(control)) {
        SetStaticText(label, text);
    } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        edit->setText(text);
    } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        button->setText(text);
    } else if (auto* group = qobject_cast<QGroupBox*>(control)) {
        group->setTitle(text);
    } else if (auto* view = qobject_cast<QTextEdit*>(control)) {
        view->setPlainText(text);
    }
}

QString CDialog::GetDlgItemText(int id) const {
    QWidget* control = GetDlgItem(id);
    // A label's mnemonic marks were removed when its text was set, so "&Name" comes back as
    // "Name"; a button returns its text with the mark.
    if (auto* label = qobject_cast<QLabel*>(control)) return label->text();
    if (auto* edit = qobject_cast<QLineEdit*>(control)) return edit->text();
    if (auto* button = qobject_cast<QAbstractButton*>(control)) return button->text();
    if (auto* group = qobject_cast<QGroupBox*>(control)) return group->title();
    if (auto* view = qobject_cast<QTextEdit*>(control)) return view->toPlainText();
    if (auto* combo = qobject_cast<QComboBox*>(control)) return combo->currentText();
    return {};
}

void CDialog::EnableDlgItem(int id, BOOL enable) {
    if (QWidget* control = GetDlgItem(id)) control->setEnabled(enable != FALSE);
}

int CDialog::GetComboCurSel(int id) const {
    auto* combo = qobject_cast<QComboBox*>(GetDlgItem(id));
    return combo == nullptr ? -1 : combo->currentIndex();
}

void CDialog::SetComboCurSel(int id, int index) {
    auto* combo = qobject_cast<QComboBox*>(GetDlgItem(id));
    if (combo == nullptr) return;
    combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : -1);
}

// Position and size are rounded separately, so edges can differ by a pixel from a rounded sum: x =
// 1 and cx = 1 each give 2 pixels and end at 4, while 2 units alone measure 3.
QRect CDialog::MapDialogRect(const DialogRect& rect) const {
    return QRect(MulDiv(rect.x, 3, 2), MulDiv(rect.y, 13, 8), MulDiv(rect.cx, 3, 2),
                 MulDiv(rect.cy, 13, 8));
}

QWidget* CDialog::GetClientWidget() const {
    return m_pContent ? m_pContent.data() : const_cast<CDialog*>(this);
}

void CDialog::SendCommand(int id) {
    // The call is synchronous: when it returns, the handler may already have ended or destroyed
    // the window.
    WindowProc(WM_COMMAND, MAKEWPARAM(static_cast<UINT>(id), 0), 0);
}

int CDialog::EnterCommandId() const {
    // A focused push button takes Enter for itself; otherwise the default push button, else OK.
    QWidget* focus = QApplication::focusWidget();
    if (auto* button = qobject_cast<QPushButton*>(focus); button && isAncestorOf(button)) {
        const int id = GetDlgCtrlID(button);
        // A focused button with a negative id has no command, so the search goes on to the default
        // button.
        if (id >= 0) return id;
    }
    for (size_t i = 0; i < m_controls.size(); ++i) {
        if (m_template.controls[i].kind == ControlKind::DefPushButton && m_controls[i]) {
            // Only the first default button counts. While it is disabled, -1 makes Enter do
            // nothing instead of falling back to IDOK.
            return m_controls[i]->isEnabled() ? m_template.controls[i].id : -1;
        }
    }
    return IDOK;
}

// QDialog calls this when the frame is closed. The window stays open unless the command's handler
// ends it; EndDialog uses done, so it does not come back here.
void CDialog::reject() {
    SendCommand(IDCANCEL);
}

// QDialog's own handler is not called, since it would click a default button or reject the dialog
// by itself.
void CDialog::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Escape:
            SendCommand(IDCANCEL);
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (const int id = EnterCommandId(); id >= 0) SendCommand(id);
            break;
        default:
            break;
    }
    // Keys stop at the dialog that holds the focused control.
    event->accept();
}

void CDialog::wheelEvent(QWheelEvent* event) {
    if (event->angleDelta().y() != 0) {
        // The wheel message carries screen coordinates, whereas WM_LBUTTONDOWN below carries
        // positions relative to the dialog. Purely horizontal turns send nothing.
        const QPoint global = event->globalPosition().toPoint();
        WindowProc(WM_MOUSEWHEEL, WheelWParam(event), MAKELPARAM(global.x(), global.y()));
    }
    event->accept();
}

void CDialog::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        const QPoint pos = event->position().toPoint();
        WindowProc(WM_LBUTTONDOWN, MouseKeyState(event->buttons(), event->modifiers()),
                   MAKELPARAM(pos.x(), pos.y()));
    }
    event->accept();
}

void CDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // Does nothing while there is no scroll bar, so resizes before the window is built or after it
    // is destroyed are harmless.
    LayoutScrollBar();
}
