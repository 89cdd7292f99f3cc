#pragma once

// Where the device link's texts go: the configuration page implements this. Programs that
// only need the frames take them from the reply assembler instead.

#include <QString>

#include "link/Notices.h"

class LinkOutput {
  public:
    virtual ~LinkOutput();
    // Replaces the log with one entry: a header (the receipt time of the last data, or the
    // current time for history) and then `body`.
    virtual void ShowLogEntry(const QString& body, bool fromHistory) = 0;
    virtual void SetStatusText(const QString& text) = 0;
    // Queued for the main window; shown after the current pass has finished.
    virtual void PostNotice(NoticeKind kind, int channel) = 0;
    // The page's MAC text (edit 1200).
    virtual void SetMacText(const QString& text) = 0;
};
