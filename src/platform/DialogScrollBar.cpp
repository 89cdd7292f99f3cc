// The vertical scroll bar of a dialog whose template asks for one, and the shifting of its content.

#include <QAbstractSlider>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>

#include "platform/Dialog.h"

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

void CDialog::CreateScrollBar() {
    m_pScrollBar = new ScrollBar(this);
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
