#include "platform/DialogControls.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QWheelEvent>

#include "art/PackedImage.h"
#include "platform/IPAddressCtrl.h"
#include "platform/Metrics.h"

namespace {

const char* const kPrefixProperty = "quilletPrefix";  // '&' marks a mnemonic in the label

// A label's text with its mnemonic marks taken out: "&&" shows one '&', a single '&' none.
QString WithoutPrefix(const QString& text) {
    if (!text.contains(QLatin1Char('&'))) return text;
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&')) {
            // The second mark is consumed together with the first: "A&&B &C" becomes "A&B C",
            // "&&&x" becomes "&x", and a lone mark at the end disappears.
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('&')) shown += text[++i];
            continue;
        }
        shown += text[i];
    }
    return shown;
}

// A template icon names its folder of packed sizes under ":/icon/"; without one the
// application's icon.
QPixmap LoadIconPixmap(const QString& name) {
    QIcon icon;
    if (!name.isEmpty()) icon = LoadPackedIcon(QStringLiteral(":/icon/") + name);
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

}  // namespace

// Decides which controls join the tab chain and may get the initial focus. A new kind that takes
// the keyboard has to be listed here, or CreateControls leaves its focus policy untouched.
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

void SetStaticText(QLabel* label, const QString& text) {
    // A label without the property reads as false and shows its text unchanged.
    label->setText(label->property(kPrefixProperty).toBool() ? WithoutPrefix(text) : text);
}

QString TemplateText(const char* textContext, const std::string& text) {
    // Without a context, or with nothing to translate, the text is taken as it is, read as UTF-8.
    // Otherwise it is its own lookup key and is also what appears when no translation is found.
    if (textContext == nullptr || text.empty()) return QString::fromStdString(text);
    return QCoreApplication::translate(textContext, text.c_str());
}

QWidget* CreateDialogControl(const ControlTemplate& control, const char* textContext,
                             QWidget* parent) {
    // An icon's text names its resource.
    const QString text = control.kind == ControlKind::Icon
                             ? QString::fromStdString(control.text)
                             : TemplateText(textContext, control.text);
    switch (control.kind) {
        case ControlKind::Static: {
            auto* label = new QLabel(parent);
            // Keeps Qt from interpreting text that looks like markup.
            label->setTextFormat(Qt::PlainText);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            label->setWordWrap(true);
            // Must be stored before SetStaticText is called, which reads it to decide whether '&'
            // is stripped.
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
            // Enter is the dialog's business, not the button's.
            button->setAutoDefault(false);
            return button;
        }
        case ControlKind::ComboBox: {
            auto* combo = new DialogComboBox(parent);
            for (const std::string& item : control.items) {
                combo->addItem(TemplateText(textContext, item));
            }
            // Adding the first item to an empty combo box selects it, so the selection is cleared
            // once the list is filled.
            combo->setCurrentIndex(-1);
            return combo;
        }
        case ControlKind::RichEdit: {
            auto* view = new QTextEdit(parent);
            view->setReadOnly(true);
            // Has to follow setReadOnly, which sets interaction flags of its own.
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
    // Reached for a kind that matches no case. A plain widget keeps the result non-null, so the
    // caller can set it up like the others and its list stays in step with the template.
    return new QWidget(parent);
}
