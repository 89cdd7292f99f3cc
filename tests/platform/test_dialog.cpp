/*
 * Supplies the wheel input and the dialog layout that the platform tests share. TurnWheel picks
 * the widget under a point and hands it a wheel event, while MakeTestTemplate builds the template
 * from which a TestDialog creates its controls. Neither keeps state between calls.
 */
#include "test_dialog.h"

#include <QtTest/qtestspontaneevent.h>

#include <QCoreApplication>
#include <QWheelEvent>

void TurnWheel(QWidget* widget, QPoint pos, int angleDeltaY) {
    // As the window system does: the widget under the pointer gets it first.
    QWidget* window = widget->window();
    const QPoint inWindow = widget->mapTo(window, pos);
    QWidget* target = window->childAt(inWindow);
    // childAt() gives null where no child lies under the point, so the window itself takes the
    // turn.
    if (target == nullptr) target = window;
    const QPointF local = target->mapFrom(window, inWindow);
    QWheelEvent event(local, QPointF(window->mapToGlobal(inWindow)), QPoint(),
                      QPoint(0, angleDeltaY), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                      false);
    // QCoreApplication::sendEvent would clear the spontaneous mark again, so the event is marked
    // and passed straight to notify.
    QSpontaneKeyEvent::setSpontaneous(&event);
    QCoreApplication::instance()->notify(target, &event);
}

DialogTemplate MakeTestTemplate(unsigned style) {
    DialogTemplate t;
    t.id = 900;
    t.rect = {0, 0, 300, 200};
    t.style = style;
    t.fontFace = "MS Shell Dlg";
    t.fontPoints = 8;
    using K = ControlKind;
    // Tests look controls up by these ids, so renumbering one breaks them.
    t.controls = {
        {K::Static, 10, {5, 5, 40, 9}, "&Name", CTL_NONE, {}},
        {K::Edit, 11, {50, 5, 43, 15}, "abc", CTL_TABSTOP, {}},
        {K::IpAddress, 12, {50, 25, 117, 16}, "", CTL_TABSTOP, {}},
        {K::PushButton, 13, {100, 5, 30, 18}, "修改", CTL_TABSTOP, {}},
        {K::ComboBox, 14, {60, 83, 55, 86}, "", CTL_TABSTOP, {"1200", "2400", "4800"}},
        {K::Edit, 15, {10, 60, 40, 15}, "", CTL_TABSTOP | CTL_DISABLED, {}},
        {K::Edit, 16, {10, 80, 40, 15}, "", CTL_TABSTOP | CTL_HIDDEN, {}},
        {K::GroupBox, -1, {2, 100, 200, 60}, "设备IP信息", CTL_NONE, {}},
        {K::RichEdit, 17, {10, 110, 150, 40}, "", CTL_TABSTOP, {}},
        {K::DefPushButton, IDOK, {200, 5, 50, 14}, "确定", CTL_TABSTOP, {}},
        {K::PushButton, IDCANCEL, {200, 24, 50, 14}, "取消", CTL_TABSTOP, {}},
        {K::Static, 18, {5, 170, 100, 8}, "a && b", CTL_NOPREFIX, {}},
        {K::Icon, 19, {220, 60, 21, 20}, "", CTL_NONE, {}},
    };
    return t;
}
