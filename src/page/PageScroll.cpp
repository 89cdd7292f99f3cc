// Scrolling of the tall page: scroll bar, wheel, keys and the host's jumps. Positions are pixels
// from the top of the content; m_nViewHeight holds the largest position after start-up.

#include <algorithm>

#include "page/Pages.h"

int CPages::ClampPosition(int next) const {
    return std::max(0, std::min(next, m_nViewHeight));
}

void CPages::MoveTo(int next) {
    const int current = GetScrollPos(SB_VERT);
    SetScrollPos(SB_VERT, next, TRUE);
    // Shift what is already drawn, children included, by what the bar actually moved.
    const int moved = GetScrollPos(SB_VERT);
    if (moved != current) ScrollWindow(0, current - moved);
}

void CPages::ScrollPageTo(int target) {
    MoveTo(ClampPosition(target));
}

LRESULT CPages::OnVScroll(WPARAM wParam, LPARAM lParam) {
    const int pos = GetScrollPos(SB_VERT);
    int next = pos;
    switch (LOWORD(wParam)) {
        case SB_LINEUP:
            next = ClampPosition(pos - SCROLL_LINE_STEP);
            break;
        case SB_LINEDOWN:
            next = ClampPosition(pos + SCROLL_LINE_STEP);
            break;
        case SB_PAGEUP:
            next = ClampPosition(pos - GetScrollPage(SB_VERT));
            break;
        case SB_PAGEDOWN:
            next = ClampPosition(pos + GetScrollPage(SB_VERT));
            break;
        case SB_THUMBTRACK:
            // The bar allows one position more than the page's largest; the next move down
            // brings the content back.
            next = GetScrollTrackPos(SB_VERT);
            break;
        case SB_TOP:
            next = 0;
            break;
        case SB_BOTTOM:
            next = ClampPosition(m_nViewHeight);
            break;
        default:  // end of a drag, end of scrolling
            break;
    }
    MoveTo(next);
    return DefWindowProc(WM_VSCROLL, wParam, lParam);
}

LRESULT CPages::OnMouseWheel(WPARAM wParam, LPARAM lParam) {
    // One line per message, whatever the size of the delta.
    const int delta = GET_WHEEL_DELTA_WPARAM(wParam);
    const int pos = GetScrollPos(SB_VERT);
    if (delta < 0) {
        MoveTo(ClampPosition(pos + SCROLL_LINE_STEP));
    } else if (delta > 0) {
        MoveTo(ClampPosition(pos - SCROLL_LINE_STEP));
    }
    return DefWindowProc(WM_MOUSEWHEEL, wParam, lParam);
}

BOOL CPages::PreTranslateMessage(MSG* pMsg) {
    if (pMsg->message == WM_KEYDOWN) {
        const int pos = GetScrollPos(SB_VERT);
        switch (pMsg->wParam) {
            case VK_PRIOR:
                MoveTo(ClampPosition(pos - GetScrollPage(SB_VERT)));
                break;
            case VK_NEXT:
                MoveTo(ClampPosition(pos + GetScrollPage(SB_VERT)));
                break;
            case VK_UP:
                MoveTo(ClampPosition(pos - SCROLL_LINE_STEP));
                break;
            case VK_DOWN:
                MoveTo(ClampPosition(pos + SCROLL_LINE_STEP));
                break;
            default:
                break;
        }
    }
    // Never consumed: an arrow key pressed in a control also acts there.
    return CDialog::PreTranslateMessage(pMsg);
}
