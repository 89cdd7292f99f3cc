#include "platform/Dialog.h"

#include <QAbstractSlider>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTextEdit>
#include <QWheelEvent>
#include <algorithm>
#include <limits>

#include "platform/DataExchange.h"
#include "platform/IPAddressCtrl.h"
#include "platform/Metrics.h"

namespace {

const char* const kCtrlIdProperty = "quilletCtrlId";
const char* const kPrefixProperty = "quilletPrefix";  // '&' marks a mnemonic in the label

// round(value * num / den), halves away from zero.
int MulDiv(int value, int num, int den) {
    const long long product = static_cast<long long>(value) * num;
    const long long half = den / 2;
    return static_cast<int>(product >= 0 ? (product + half) / den : -((-product + half) / den));
}

// A label's text with its mnemonic marks taken out: "&&" shows one '&', a single '&' none.
QString WithoutPrefix(const QString& text) {
    if (!text.contains(QLatin1Char('&'))) return text;
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&')) {
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('&')) shown += text[++i];
            continue;
        }
        shown += text[i];
    }
    return shown;
}

void SetStaticText(QLabel* label, const QString& text) {
    label->setText(label->property(kPrefixProperty).toBool() ? WithoutPrefix(text) : text);
}

// A template icon names its folder of sizes under ":/icon/"; without one the application's icon.
QPixmap LoadIconPixmap(const QString& name) {
    QIcon icon;
    if (!name.isEmpty()) {
        const QDir folder(QStringLiteral(":/icon/") + name);
        for (const QString& file : folder.entryList(QDir::Files)) {
            icon.addFile(folder.filePath(file));
        }
    }
    if (icon.isNull()) icon = QApplication::windowIcon();
    const int size = GetSystemMetrics(SM_CXICON);
    return icon.pixmap(size, size);
}

// Drop-down lists do not change their selection on the wheel: the wheel goes on to the dialog,
// so that scrolling the page over a list scrolls the page.
class DialogComboBox : public QComboBox {
  public:
    using QComboBox::QComboBox;

  protected:
    void wheelEvent(QWheelEvent* event) override { event->ignore(); }
};

bool IsFocusableKind(ControlKind kind) {
    switch (kind) {
        case ControlKind::Edit:
        case ControlKind::IpAddress:
        case ControlKind::PushButton:
        case ControlKind::DefPushButton:
        case ControlKind::ComboBox:
        case ControlKind::RichEdit:
            return true;
        default:
            return false;
    }
}

UINT VirtualKey(const QKeyEvent* event) {
    const int key = event->key();
    if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9)) {
        return static_cast<UINT>(key);  // the same codes as upper-case ASCII
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24) {
        return VK_F1 + static_cast<UINT>(key - Qt::Key_F1);
    }
    switch (key) {
        case Qt::Key_Backspace:
            return VK_BACK;
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            return VK_TAB;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return VK_RETURN;
        case Qt::Key_Shift:
            return VK_SHIFT;
        case Qt::Key_Control:
            return VK_CONTROL;
        case Qt::Key_Alt:
            return VK_MENU;
        case Qt::Key_Escape:
            return VK_ESCAPE;
        case Qt::Key_Space:
            return VK_SPACE;
        case Qt::Key_PageUp:
            return VK_PRIOR;
        case Qt::Key_PageDown:
            return VK_NEXT;
        case Qt::Key_End:
            return VK_END;
        case Qt::Key_Home:
            return VK_HOME;
        case Qt::Key_Left:
            return VK_LEFT;
        case Qt::Key_Up:
            return VK_UP;
        case Qt::Key_Right:
            return VK_RIGHT;
        case Qt::Key_Down:
            return VK_DOWN;
        case Qt::Key_Insert:
            return VK_INSERT;
        case Qt::Key_Delete:
            return VK_DELETE;
        default:
            return 0;
    }
}

UINT MouseKeyState(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) {
    UINT state = 0;
    if (buttons & Qt::LeftButton) state |= MK_LBUTTON;
    if (buttons & Qt::RightButton) state |= MK_RBUTTON;
    if (buttons & Qt::MiddleButton) state |= MK_MBUTTON;
    if (modifiers & Qt::ShiftModifier) state |= MK_SHIFT;
    if (modifiers & Qt::ControlModifier) state |= MK_CONTROL;
    return state;
}

WPARAM WheelWParam(const QWheelEvent* event) {
    const int delta = std::clamp(event->angleDelta().y(),
                                 static_cast<int>(std::numeric_limits<std::int16_t>::min()),
                                 static_cast<int>(std::numeric_limits<std::int16_t>::max()));
    return MAKEWPARAM(MouseKeyState(event->buttons(), event->modifiers()),
                      static_cast<UINT>(delta) & 0xFFFFu);
}

// The dialog a widget belongs to: the nearest CDialog up its parents within its own window, or
// a CDialog that is the window. Popups and message boxes over a dialog belong to none.
CDialog* InnermostDialog(QObject* object) {
    if (object == nullptr || !object->isWidgetType()) return nullptr;
    for (QWidget* w = static_cast<QWidget*>(object); w != nullptr; w = w->parentWidget()) {
        if (auto* dialog = dynamic_cast<CDialog*>(w)) {
            return dialog->GetSafeHwnd() != nullptr ? dialog : nullptr;
        }
        if (w->isWindow()) return nullptr;
    }
    return nullptr;
}

// Offers every key press and wheel turn aimed at a dialog or its controls to the dialog's
// PreTranslateMessage before the widget gets it; TRUE there consumes the event. Qt hands an event
// that a widget ignores on to its parents through the filters again: each press and turn is
// offered once, to the dialog of the widget it was aimed at.
class PreTranslateFilter : public QObject {
  public:
    using QObject::QObject;

    static void Install() {
        static QPointer<PreTranslateFilter> installed;
        QCoreApplication* app = QCoreApplication::instance();
        if (installed || app == nullptr) return;
        installed = new PreTranslateFilter(app);
        app->installEventFilter(installed);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::KeyPress:
                return FilterKey(watched, static_cast<QKeyEvent*>(event));
            case QEvent::Wheel:
                return FilterWheel(watched, static_cast<QWheelEvent*>(event));
            default:
                if (event != m_delivered) m_delivered = nullptr;
                return false;
        }
    }

  private:
    bool FilterKey(QObject* watched, QKeyEvent* event) {
        if (event == m_forwarding) return false;  // our own delivery, on its way up
        if (event == m_delivered) {
            // Qt carries on up the parents after our delivery: keep its outcome, deliver no more.
            event->setAccepted(m_deliveredAccepted);
            return true;
        }
        m_delivered = nullptr;
        CDialog* dialog = InnermostDialog(watched);
        if (dialog == nullptr) return false;
        MSG msg{dialog->GetSafeHwnd(), WM_KEYDOWN, VirtualKey(event), 0};
        QPointer<QObject> target(watched);
        if (dialog->PreTranslateMessage(&msg) || !target) {
            event->accept();
            return true;
        }
        // Deliver the press ourselves, parents included, so that its way up is not offered again.
        QEvent* const outer = m_forwarding;
        m_forwarding = event;
        QCoreApplication::instance()->notify(target, event);
        m_forwarding = outer;
        m_delivered = event;
        m_deliveredAccepted = event->isAccepted();
        return true;
    }

    bool FilterWheel(QObject* watched, QWheelEvent* event) {
        m_delivered = nullptr;
        // Qt's way up uses one event object, moved to each parent's coordinates.
        QWidget* previous = m_wheelReceiver.data();
        const bool onItsWayUp =
            event == m_wheelEvent && previous != nullptr && previous->parentWidget() == watched &&
            event->globalPosition() == m_wheelGlobal && event->timestamp() == m_wheelTime;
        m_wheelEvent = event;
        m_wheelReceiver = watched->isWidgetType() ? static_cast<QWidget*>(watched) : nullptr;
        m_wheelGlobal = event->globalPosition();
        m_wheelTime = event->timestamp();
        if (onItsWayUp) return false;
        CDialog* dialog = InnermostDialog(watched);
        if (dialog == nullptr) return false;
        const QPoint global = event->globalPosition().toPoint();
        MSG msg{dialog->GetSafeHwnd(), WM_MOUSEWHEEL, WheelWParam(event),
                MAKELPARAM(global.x(), global.y())};
        if (!dialog->PreTranslateMessage(&msg)) return false;
        event->accept();
        return true;
    }

    QEvent* m_forwarding = nullptr;
    QEvent* m_delivered = nullptr;
    bool m_deliveredAccepted = false;
    const QEvent* m_wheelEvent = nullptr;
    QPointer<QWidget> m_wheelReceiver;
    QPointF m_wheelGlobal;
    quint64 m_wheelTime = 0;
};

}  // namespace

// The dialog's own vertical scroll bar. It moves only when the dialog sets its position: user
// actions become WM_VSCROLL requests to the dialog, and the wheel over it goes to the dialog.
class CDialog::ScrollBar : public QScrollBar {
  public:
    explicit ScrollBar(CDialog* dialog) : QScrollBar(Qt::Vertical, dialog), m_pDialog(dialog) {
        setFocusPolicy(Qt::NoFocus);
        setContextMenuPolicy(Qt::NoContextMenu);
        connect(this, &QAbstractSlider::actionTriggered, this,
                [this](int action) { m_pDialog->OnScrollAction(action); });
    }

  protected:
    void wheelEvent(QWheelEvent* event) override { event->ignore(); }

    void mouseReleaseEvent(QMouseEvent* event) override {
        const bool dragging = isSliderDown();
        QScrollBar::mouseReleaseEvent(event);
        if (dragging) m_pDialog->SendScrollRequest(SB_THUMBPOSITION, m_pDialog->m_nTrackPos);
        m_pDialog->SendScrollRequest(SB_ENDSCROLL, 0);
    }

  private:
    CDialog* m_pDialog;
};

int GetDlgCtrlID(const QWidget* widget) {
    for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
        const QVariant id = w->property(kCtrlIdProperty);
        if (id.isValid()) return id.toInt();
        if (dynamic_cast<const CDialog*>(w) != nullptr || w->isWindow()) break;
    }
    return -1;
}

CDialog::CDialog(const DialogTemplate& dialogTemplate)
    : QDialog(nullptr), m_template(dialogTemplate) {
    PreTranslateFilter::Install();
}

CDialog::~CDialog() {
    // The derived parts are gone: no message reaches their handlers any more.
    DetachWindowHandle();
}

BOOL CDialog::Create(CWnd* owner) {
    if (m_bCreated) return FALSE;
    m_pOwner = owner;
    if (auto* ownerWidget = dynamic_cast<QWidget*>(owner)) {
        setParent(ownerWidget, Qt::Widget);
        move(MapDialogRect(m_template.rect).topLeft());
    } else {
        Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint;
        if (m_template.style & DLG_CAPTION) {
            flags |= Qt::WindowTitleHint;
            if (m_template.style & DLG_SYSMENU) {
                flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
            }
        } else {
            flags |= Qt::FramelessWindowHint;
        }
        setWindowFlags(flags);
    }
    CreateWindowContents();
    return TRUE;
}

void CDialog::CreateWindowContents() {
    setWindowTitle(QString::fromStdString(m_template.caption));
    QFont dialogFont = font();
    dialogFont.setFamilies({QString::fromStdString(m_template.fontFace),
                            QStringLiteral("WenQuanYi Micro Hei"),
                            QStringLiteral("Noto Sans CJK SC")});
    dialogFont.setPixelSize(MulDiv(m_template.fontPoints, 96, 72));
    setFont(dialogFont);

    const QSize size = MapDialogRect(m_template.rect).size();
    if (m_template.style & DLG_MODALFRAME) {
        setFixedSize(size);
    } else {
        resize(size);
    }

    if (m_template.style & DLG_VSCROLL) {
        m_pContent = new QWidget(this);
        // Opaque, so that shifting it repaints only the strip that comes into view.
        m_pContent->setAutoFillBackground(true);
        m_pScrollBar = new ScrollBar(this);
        // A new window's scroll range, until the window sets its own.
        SetScrollInfo(SB_VERT, 0, 100, 0, 0, FALSE);
    }
    CreateControls();
    LayoutScrollBar();

    m_bCreated = true;
    m_bEndRequested = false;
    AttachWindowHandle();
    if (!isWindow()) hide();  // a child stays hidden until it is shown

    if (OnInitDialog()) {
        for (size_t i = 0; i < m_controls.size(); ++i) {
            QWidget* control = m_controls[i];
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
        QWidget* widget = CreateControl(control, parent);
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
                widget->setFocusPolicy(tabStop ? Qt::StrongFocus : Qt::ClickFocus);
            }
            if (previousFocusable != nullptr) QWidget::setTabOrder(previousFocusable, widget);
            previousFocusable = widget;
        }
        if (control.id >= 0) m_items[control.id] = widget;
        m_controls.emplace_back(widget);
    }
    // Frames stay behind the controls they surround.
    for (QWidget* widget : m_controls) {
        if (qobject_cast<QGroupBox*>(widget) != nullptr) widget->lower();
    }
}

QWidget* CDialog::CreateControl(const ControlTemplate& control, QWidget* parent) {
    const QString text = QString::fromStdString(control.text);
    switch (control.kind) {
        case ControlKind::Static: {
            auto* label = new QLabel(parent);
            label->setTextFormat(Qt::PlainText);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            label->setWordWrap(true);
            label->setProperty(kPrefixProperty, (control.style & CTL_NOPREFIX) == 0);
            // Clicks on labels and frames go to the dialog underneath.
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
            SetStaticText(label, text);
            return label;
        }
        case ControlKind::GroupBox: {
            auto* group = new QGroupBox(text, parent);
            group->setAttribute(Qt::WA_TransparentForMouseEvents);
            return group;
        }
        case ControlKind::Edit:
            return new QLineEdit(text, parent);
        case ControlKind::IpAddress:
            return new CIPAddressCtrl(parent);
        case ControlKind::PushButton:
        case ControlKind::DefPushButton: {
            auto* button = new QPushButton(text, parent);
            // Enter is the dialog's business (EnterCommandId), not the button's.
            button->setAutoDefault(false);
            if (control.id >= 0) {
                const int id = control.id;
                connect(button, &QPushButton::clicked, this, [this, id] { SendCommand(id); });
            }
            return button;
        }
        case ControlKind::ComboBox: {
            auto* combo = new DialogComboBox(parent);
            for (const std::string& item : control.items) {
                combo->addItem(QString::fromStdString(item));
            }
            combo->setCurrentIndex(-1);
            return combo;
        }
        case ControlKind::RichEdit: {
            auto* view = new QTextEdit(parent);
            view->setReadOnly(true);
            view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
            view->setPlainText(text);
            return view;
        }
        case ControlKind::Icon: {
            auto* icon = new QLabel(parent);
            icon->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            icon->setAttribute(Qt::WA_TransparentForMouseEvents);
            icon->setPixmap(LoadIconPixmap(text));
            return icon;
        }
    }
    return new QWidget(parent);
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
    m_pOwner = dynamic_cast<CWnd*>(ownerWidget);
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint;
    if (m_template.style & DLG_CAPTION) {
        flags |= Qt::WindowTitleHint;
        if (m_template.style & DLG_SYSMENU) {
            flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
        }
    } else {
        flags |= Qt::FramelessWindowHint;
    }
    setParent(ownerWidget, flags);
    CreateWindowContents();
    if (!m_bEndRequested) exec();
    const INT_PTR result = m_bEndRequested ? m_nEndResult : -1;
    DestroyWindow();
    setParent(nullptr, flags);
    m_pOwner = nullptr;
    return result;
}

void CDialog::EndDialog(int result) {
    m_bEndRequested = true;
    m_nEndResult = result;
    done(result);
}

BOOL CDialog::DestroyWindow() {
    if (!m_bCreated) return FALSE;
    WindowProc(WM_DESTROY, 0, 0);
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
    return it == m_items.end() ? nullptr : it->second.data();
}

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

QRect CDialog::MapDialogRect(const DialogRect& rect) const {
    return QRect(MulDiv(rect.x, 3, 2), MulDiv(rect.y, 13, 8), MulDiv(rect.cx, 3, 2),
                 MulDiv(rect.cy, 13, 8));
}

int CDialog::SetScrollInfo(int nBar, int nMin, int nMax, int nPage, int nPos, BOOL bRedraw) {
    if (nBar != SB_VERT || !m_pScrollBar) return 0;
    nMax = std::max(nMin, nMax);
    nPage = std::clamp(nPage, 0, nMax - nMin + 1);
    m_nScrollMin = nMin;
    m_nScrollMax = nMax;
    m_nScrollPage = nPage;
    // The highest position leaves one page in view: max - page + 1.
    const int top = nPage > 0 ? std::max(nMin, nMax - nPage + 1) : nMax;
    m_pScrollBar->setRange(nMin, top);
    m_pScrollBar->setPageStep(nPage);
    m_pScrollBar->setValue(nPos);
    m_nTrackPos = m_pScrollBar->value();
    // A range that fits in one page needs no bar.
    m_pScrollBar->setVisible(top > nMin);
    LayoutScrollBar();
    if (bRedraw) m_pScrollBar->update();
    return m_pScrollBar->value();
}

int CDialog::SetScrollPos(int nBar, int nPos, BOOL bRedraw) {
    if (nBar != SB_VERT || !m_pScrollBar) return 0;
    const int previous = m_pScrollBar->value();
    m_pScrollBar->setValue(nPos);
    if (bRedraw) m_pScrollBar->update();
    return previous;
}

int CDialog::GetScrollPos(int nBar) const {
    return nBar == SB_VERT && m_pScrollBar ? m_pScrollBar->value() : 0;
}

int CDialog::GetScrollPage(int nBar) const {
    return nBar == SB_VERT && m_pScrollBar ? m_nScrollPage : 0;
}

int CDialog::GetScrollTrackPos(int nBar) const {
    if (nBar != SB_VERT || !m_pScrollBar) return 0;
    return m_pScrollBar->isSliderDown() ? m_nTrackPos : m_pScrollBar->value();
}

void CDialog::ScrollWindow(int dx, int dy) {
    QWidget* client = GetClientWidget();
    if (client->isVisible()) {
        client->scroll(dx, dy);
        return;
    }
    // Qt does not scroll a hidden widget: move the controls, so they match the scroll bar.
    for (QWidget* child : client->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!child->isWindow() && child != m_pScrollBar) child->move(child->pos() + QPoint(dx, dy));
    }
}

QWidget* CDialog::GetClientWidget() const {
    return m_pContent ? m_pContent.data() : const_cast<CDialog*>(this);
}

void CDialog::LayoutScrollBar() {
    if (!m_pContent || !m_pScrollBar) return;
    const int barWidth = m_pScrollBar->isHidden() ? 0 : m_pScrollBar->sizeHint().width();
    m_pScrollBar->setGeometry(width() - barWidth, 0, barWidth, height());
    m_pContent->setGeometry(0, 0, width() - barWidth, height());
}

void CDialog::OnScrollAction(int action) {
    const int position = m_pScrollBar->value();
    const int track = m_pScrollBar->sliderPosition();
    // Undo the bar's own move: the window decides where the bar goes.
    m_pScrollBar->setSliderPosition(position);
    int code = 0;
    switch (action) {
        case QAbstractSlider::SliderSingleStepSub:
            code = SB_LINEUP;
            break;
        case QAbstractSlider::SliderSingleStepAdd:
            code = SB_LINEDOWN;
            break;
        case QAbstractSlider::SliderPageStepSub:
            code = SB_PAGEUP;
            break;
        case QAbstractSlider::SliderPageStepAdd:
            code = SB_PAGEDOWN;
            break;
        case QAbstractSlider::SliderToMinimum:
            code = SB_TOP;
            break;
        case QAbstractSlider::SliderToMaximum:
            code = SB_BOTTOM;
            break;
        case QAbstractSlider::SliderMove:
            m_nTrackPos = track;
            SendScrollRequest(SB_THUMBTRACK, track);
            return;
        default:
            return;
    }
    SendScrollRequest(code, 0);
}

void CDialog::SendScrollRequest(int code, int thumbPos) {
    WindowProc(WM_VSCROLL, MAKEWPARAM(static_cast<UINT>(code), static_cast<UINT>(thumbPos)), 0);
}

void CDialog::SendCommand(int id) {
    WindowProc(WM_COMMAND, MAKEWPARAM(static_cast<UINT>(id), 0), 0);
}

int CDialog::EnterCommandId() const {
    // A focused push button takes Enter for itself; otherwise the default push button, else OK.
    QWidget* focus = QApplication::focusWidget();
    if (auto* button = qobject_cast<QPushButton*>(focus); button && isAncestorOf(button)) {
        const int id = GetDlgCtrlID(button);
        if (id >= 0) return id;
    }
    for (size_t i = 0; i < m_controls.size(); ++i) {
        if (m_template.controls[i].kind == ControlKind::DefPushButton && m_controls[i]) {
            return m_controls[i]->isEnabled() ? m_template.controls[i].id : -1;
        }
    }
    return IDOK;
}

void CDialog::reject() {
    SendCommand(IDCANCEL);
}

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
    LayoutScrollBar();
}
