#include "platform/PreTranslateFilter.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QWheelEvent>

#include "platform/Dialog.h"
#include "platform/KeyMapping.h"

namespace {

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

void InstallPreTranslateFilter() {
    PreTranslateFilter::Install();
}
