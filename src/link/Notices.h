#pragma once

// Notices the reply parser sends to the main window when a channel setting was confirmed by
// the device. The channel number (1..8) travels with each notice.

enum NoticeKind {
    NOTICE_LOCAL_PORT = 0,
    NOTICE_REMOTE_PORT = 1,
    NOTICE_REMOTE_IP = 2,
    NOTICE_SERIAL = 3,
};

constexpr unsigned WM_DEVICE_NOTICE = 18000;
