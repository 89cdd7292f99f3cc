#pragma once

// Windows that receive numbered messages: a message map per window, posted and sent messages,
// and timers. Everything here runs on the GUI thread.

#include <functional>
#include <map>
#include <memory>
#include <unordered_map>

#include "platform/core/Types.h"

class QTimer;

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// The message-handling half of a window. It is a plain class, so that widget classes can derive
// from a QWidget and from CWnd at once. A window has a handle only while it exists: between
// AttachWindowHandle (the window's creation) and DetachWindowHandle or the object's end.
class CWnd {
  public:
    using MessageHandler = std::function<LRESULT(WPARAM, LPARAM)>;
    using CommandHandler = std::function<void()>;

    CWnd();
    virtual ~CWnd();
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    // The window's handle; null while the window does not exist.
    HWND GetSafeHwnd() const { return m_hWnd; }
    // The window a handle names, or null when that window is gone (or never was).
    static CWnd* FromHandle(HWND hWnd);

    // Dispatches one message through the message map: a WM_COMMAND whose id (low word of wParam)
    // has a command entry goes there, then message entries; anything else to DefWindowProc.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // Default handling of unmapped messages: nothing, answer 0.
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // Offered every input message aimed at this window or its controls before it is delivered;
    // TRUE consumes it.
    virtual BOOL PreTranslateMessage(MSG* pMsg);

    // Timers by id; each expiry delivers WM_TIMER (wParam = id) through WindowProc until the
    // timer is killed. Setting an id that runs restarts it with the new interval. A window that
    // does not exist has no timers: SetTimer then fails with 0.
    UINT_PTR SetTimer(UINT_PTR nIDEvent, UINT nElapse);
    BOOL KillTimer(UINT_PTR nIDEvent);
    // Milliseconds until the timer next fires, or -1 when it does not run.
    int GetTimerRemaining(UINT_PTR nIDEvent) const;

  protected:
    // Message map entries, filled by the derived class's constructor. A later entry for the same
    // message or id replaces the earlier one.
    void MapMessage(UINT message, MessageHandler handler);
    void MapCommand(int id, CommandHandler handler);

    // The window comes into existence: it gets a new handle (never one used before).
    void AttachWindowHandle();
    // The window is gone: its handle names nothing from now on, its timers stop.
    void DetachWindowHandle();

  private:
    HWND m_hWnd = nullptr;
    std::unordered_map<UINT, MessageHandler> m_messageMap;
    std::unordered_map<int, CommandHandler> m_commandMap;
    std::map<UINT_PTR, std::unique_ptr<QTimer>> m_timers;
};

// Queues a message for the window through the event loop; messages posted to one window arrive in
// the order they were posted. FALSE when the handle names no window. A message whose window is
// gone by the time it comes up is dropped.
BOOL PostMessage(HWND hWnd, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
// Hands a message to the window's WindowProc at once and returns its answer; 0 when the handle
// names no window.
LRESULT SendMessage(HWND hWnd, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
