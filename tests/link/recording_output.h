/*
 * Turns calls on the output interface into plain LinkEvent values. LogEvent, StatusEvent,
 * NoticeEvent and MacEvent build a test's expected values in the same shape that the
 * RecordingOutput methods store, with the fields a type does not use left at their defaults.
 * Comparing whole vectors then checks order as well as content.
 */
#pragma once

// A LinkOutput that keeps every call in order, for comparing with an expected list.

#include <gtest/gtest.h>

#include <QString>
#include <ostream>
#include <vector>

#include "link/LinkOutput.h"

struct LinkEvent {
    enum Type { Log, Status, Notice, Mac };
    Type type;
    QString text;              // Log, Status, Mac
    bool fromHistory = false;  // Log
    int kind = -1;             // Notice
    int channel = 0;           // Notice

    // Compares every field, also those the type does not use, so both sides must leave them at the
    // same defaults.
    bool operator==(const LinkEvent& o) const {
        return type == o.type && text == o.text && fromHistory == o.fromHistory && kind == o.kind &&
               channel == o.channel;
    }
};

inline LinkEvent LogEvent(const char* utf8, bool fromHistory = false) {
    return {LinkEvent::Log, QString::fromUtf8(utf8), fromHistory};
}
inline LinkEvent LogEvent(const QString& text, bool fromHistory = false) {
    return {LinkEvent::Log, text, fromHistory};
}
inline LinkEvent StatusEvent(const char* utf8) {
    return {LinkEvent::Status, QString::fromUtf8(utf8)};
}
inline LinkEvent NoticeEvent(NoticeKind kind, int channel) {
    return {LinkEvent::Notice, QString(), false, kind, channel};
}
inline LinkEvent MacEvent(const char* text) {
    return {LinkEvent::Mac, QString::fromUtf8(text)};
}

// GoogleTest finds this by its name and the namespace of LinkEvent, so a failed comparison prints
// readable events.
inline void PrintTo(const LinkEvent& e, std::ostream* os) {
    // Indexed by Type, so the two lists must keep the same order.
    static const char* names[] = {"Log", "Status", "Notice", "Mac"};
    *os << names[e.type];
    if (e.type == LinkEvent::Notice)
        *os << "(" << e.kind << ", " << e.channel << ")";
    else
        *os << (e.fromHistory ? "[history]" : "") << "(\"" << e.text.toStdString() << "\")";
}

class RecordingOutput : public LinkOutput {
  public:
    void ShowLogEntry(const QString& body, bool fromHistory) override {
        events.push_back({LinkEvent::Log, body, fromHistory});
    }
    void SetStatusText(const QString& text) override {
        events.push_back({LinkEvent::Status, text});
    }
    void PostNotice(NoticeKind kind, int channel) override {
        events.push_back({LinkEvent::Notice, QString(), false, kind, channel});
    }
    void SetMacText(const QString& text) override { events.push_back({LinkEvent::Mac, text}); }

    std::vector<LinkEvent> events;
};
