#pragma once

// Where the device link reports to: the configuration page implements this.

#include <QString>
#include <cstdint>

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
    // Each whole reply frame, from its FA, after it has been decoded. Programs that pair replies
    // with the commands they sent read them here; the page has no use for it.
    virtual void OnReplyFrame(const uint8_t* frame, int32_t size);
};
