#include "platform/core/Wnd.h"

#include <QCoreApplication>
#include <QTimer>
#include <utility>

namespace {

// Live windows by handle value. Handle values count up from 1 and are never reused, so a stale
// handle can only miss, never reach a newer window.
std::unordered_map<std::uintptr_t, CWnd*>& LiveWindows() {
    static std::unordered_map<std::uintptr_t, CWnd*> windows;
    return windows;
}

std::uintptr_t g_lastHandle = 0;

// Windows cannot tick faster than this; a zero interval would otherwise spin the event loop.
constexpr UINT kMinimumTimerMs = 10;

}  // namespace

CWnd::CWnd() = default;

CWnd::~CWnd() {
    DetachWindowHandle();
}

CWnd* CWnd::FromHandle(HWND hWnd) {
    const auto it = LiveWindows().find(reinterpret_cast<std::uintptr_t>(hWnd));
    return it == LiveWindows().end() ? nullptr : it->second;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // Handlers are copied before the call: a handler may change the map or end the window.
    if (message == WM_COMMAND) {
        const auto it = m_commandMap.find(static_cast<int>(LOWORD(wParam)));
        if (it != m_commandMap.end()) {
            const CommandHandler handler = it->second;
            handler();
            return 0;
        }
    }
    const auto it = m_messageMap.find(message);
    if (it != m_messageMap.end()) {
        const MessageHandler handler = it->second;
        return handler(wParam, lParam);
    }
    return DefWindowProc(message, wParam, lParam);
}

LRESULT CWnd::DefWindowProc(UINT, WPARAM, LPARAM) {
    return 0;
}

BOOL CWnd::PreTranslateMessage(MSG*) {
    return FALSE;
}

void CWnd::MapMessage(UINT message, MessageHandler handler) {
    m_messageMap[message] = std::move(handler);
}

void CWnd::MapCommand(int id, CommandHandler handler) {
    m_commandMap[id] = std::move(handler);
}

void CWnd::AttachWindowHandle() {
    DetachWindowHandle();
    const std::uintptr_t value = ++g_lastHandle;
    m_hWnd = reinterpret_cast<HWND>(value);
    LiveWindows()[value] = this;
}

void CWnd::DetachWindowHandle() {
    // Timers are stopped, not deleted: this may run inside one of their own timeouts.
    for (auto& [id, timer] : m_timers) timer->stop();
    if (m_hWnd == nullptr) return;
    LiveWindows().erase(reinterpret_cast<std::uintptr_t>(m_hWnd));
    m_hWnd = nullptr;
}

UINT_PTR CWnd::SetTimer(UINT_PTR nIDEvent, UINT nElapse) {
    if (m_hWnd == nullptr || nIDEvent == 0) return 0;
    std::unique_ptr<QTimer>& timer = m_timers[nIDEvent];
    if (!timer) {
        timer = std::make_unique<QTimer>();
        // Coarse timers may fire 5 % late; a window's timer keeps its interval to the millisecond.
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer.get(), &QTimer::timeout,
                         [this, nIDEvent] { WindowProc(WM_TIMER, nIDEvent, 0); });
    }
    timer->start(static_cast<int>(nElapse < kMinimumTimerMs ? kMinimumTimerMs : nElapse));
    return nIDEvent;
}

int CWnd::GetTimerRemaining(UINT_PTR nIDEvent) const {
    const auto it = m_timers.find(nIDEvent);
    if (it == m_timers.end() || !it->second->isActive()) return -1;
    return it->second->remainingTime();
}

BOOL CWnd::KillTimer(UINT_PTR nIDEvent) {
    const auto it = m_timers.find(nIDEvent);
    if (it == m_timers.end() || !it->second->isActive()) return FALSE;
    it->second->stop();
    return TRUE;
}

BOOL PostMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || CWnd::FromHandle(hWnd) == nullptr) return FALSE;
    // The handle is looked up again on delivery: the window may have gone in between.
    QMetaObject::invokeMethod(
        app,
        [hWnd, message, wParam, lParam] {
            if (CWnd* wnd = CWnd::FromHandle(hWnd)) wnd->WindowProc(message, wParam, lParam);
        },
        Qt::QueuedConnection);
    return TRUE;
}

LRESULT SendMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    CWnd* wnd = CWnd::FromHandle(hWnd);
    return wnd == nullptr ? 0 : wnd->WindowProc(message, wParam, lParam);
}
