#pragma once

// What differs between a configuration file and a device, and the command frames that bring the
// device to the file. Pure: nothing here touches a socket.

#include <QByteArray>
#include <QString>
#include <bitset>
#include <initializer_list>
#include <optional>
#include <vector>

#include "ctl/Config.h"

namespace ctl {

struct Difference {
    int field = 0;
    std::optional<int64_t> device;  // empty when the device did not report the field
    int64_t file = 0;
    bool operator==(const Difference&) const = default;
};

// What a command is sent as, in messages and output: "set-local-port", "confirm", ...
enum class Step : uint8_t {
    Query,
    QueryMac,
    VerifyMac,
    Barrier,
    SetLocalPort,
    SetRemotePort,
    SetRemoteIp,
    SetSerial,
    SetMac,
    SetIp,
    Confirm,
};

QString StepName(Step step);

// The longest frame quillet-ctl sends: set-ip, 12 bytes of payload.
constexpr int kMaxCommandFrame = 20;

// 24 bytes with its frame: a fleet holds every device's plan and the commands it sent at once.
struct Command {
    uint8_t code = 0;
    uint8_t channel = 0;  // 1..8 for codes 2 to 5, else 0
    Step kind = Step::Query;
    uint8_t size = 0;  // of the frame
    uint8_t bytes[kMaxCommandFrame] = {};

    QString step() const { return StepName(kind); }
    QByteArray frame() const { return {reinterpret_cast<const char*>(bytes), size}; }
    int replyCode() const;  // the reply that answers it
};
static_assert(sizeof(Command) == 24);

// The commands still to send, in order. A plan's commands stay in the list that holds them (a
// device's result keeps them) and are sent from there rather than copied: a fleet holds every
// device's queue at once.
class CommandQueue {
  public:
    CommandQueue() = default;
    // It may point into itself.
    CommandQueue(const CommandQueue&) = delete;
    CommandQueue& operator=(const CommandQueue&) = delete;

    CommandQueue& operator=(std::initializer_list<Command> commands) {
        m_own.assign(commands);
        m_list = &m_own;
        m_next = 0;
        return *this;
    }
    // The commands of `list`, which stays as it is while they are queued.
    void Refer(const std::vector<Command>& list) {
        m_own.clear();
        m_list = &list;
        m_next = 0;
    }
    void push_back(Command command) {
        if (m_list != &m_own) Own();
        m_own.push_back(std::move(command));
    }
    bool empty() const { return size() == 0; }
    size_t size() const { return m_list->size() - m_next; }
    const Command& front() const { return (*m_list)[m_next]; }
    void pop_front() { ++m_next; }

  private:
    void Own() {
        std::vector<Command> rest(m_list->begin() + static_cast<std::ptrdiff_t>(m_next),
                                  m_list->end());
        m_own = std::move(rest);
        m_list = &m_own;
        m_next = 0;
    }

    std::vector<Command> m_own;
    const std::vector<Command>* m_list = &m_own;
    size_t m_next = 0;
};

struct Failure {
    QString step;
    int channel = 0;  // 0 when the step is not a channel's
    int code = 0;     // the command in flight, 0 when none
    QString reason;
};

// Each field the file names whose device value differs or is unknown, in field order.
std::vector<Difference> Differences(const PartialConfig& file, const PartialConfig& device);
// The fields Differences lists, one bit each.
std::bitset<kFieldCount> DifferingFields(const PartialConfig& file, const PartialConfig& device);

struct PlanOptions {
    bool storeAlways = false;      // confirm even when nothing differs
    bool allowUnverified = false;  // send fields the device does not report
};

struct Plan {
    std::vector<Difference> differences;
    // Channels 1 to 8 in turn (2, 3, 5, 4), then 67 and 65 to read the MAC back, then 1, then
    // the barrier (a query 18: the device answers in order, so a late failure notice for the
    // last change arrives before its reply) and the confirm 17. Empty when nothing differs or
    // the plan failed; the confirm alone when nothing differs and the store is always.
    std::vector<Command> commands;
    std::optional<Failure> failure;  // step "check": the file cannot be applied to this device
    // The fields sent that the device does not report, so that nothing can verify them (only
    // with allowUnverified; without it they fail the plan).
    std::vector<int> unverified;
};

Plan MakePlan(const PartialConfig& file, const PartialConfig& device, PlanOptions options = {});

Command QueryConfigCommand(Step step = Step::Query);
Command QueryMacCommand(Step step = Step::QueryMac);
Command SetMacCommand(int64_t mac);
Command ConfirmCommand();

// Field names, those of channels grouped: "device.ip, channel.1-3.serial, channel.4-8" (all of
// channels 4 to 8), "channel.2,5.local_port".
QString FieldListText(const std::vector<int>& fields);

// "FA FB 12 01 5C 00 00 FC FD"
QString FrameText(const QByteArray& frame);

}  // namespace ctl
