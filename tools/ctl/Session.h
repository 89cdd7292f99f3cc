#pragma once

// One device's conversation: connect, query, then whatever the job needs, one command at a
// time, each waiting for its reply. Non-blocking on the thread's event loop, so a fleet is
// many sessions side by side.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QTcpSocket>
#include <memory>
#include <optional>
#include <vector>

#include "ctl/Config.h"
#include "ctl/Plan.h"
#include "link/ReplyAssembler.h"

namespace ctl {

enum class Job {
    Show,   // query the configuration and the MAC
    Diff,   // query, compare with the target
    Apply,  // query, compare, send what differs, query again, confirm, check what was stored
    Mac,    // query the MAC, or set it and read it back
    Scan,   // like Show; refusals and time-outs are expected
    Store,  // query, confirm, check that what was stored is what the query reported
};

// The empty configuration of tasks that compare with nothing, one for all of them.
std::shared_ptr<const PartialConfig> NoTarget();

struct DeviceTask {
    QString address;
    uint32_t ip = 0;
    Job job = Job::Show;
    // Diff, Apply. Shared: a fleet applies one file to many devices.
    std::shared_ptr<const PartialConfig> target = NoTarget();
    bool dryRun = false;            // Apply: stop after the comparison
    bool storeAlways = false;       // Apply: confirm even when nothing differs
    bool allowUnverified = false;   // Apply: send fields the device does not report
    std::optional<int64_t> setMac;  // Mac
};

struct Timeouts {
    int connectMs = 5000;
    int replyMs = 3000;
};

struct DeviceResult {
    // How the connection went. NoDescriptor: no socket could be made (the process or the system
    // is out of descriptors); the address was not tried.
    enum class Reach { Connected, Refused, TimedOut, Unreachable, NoDescriptor, Other };

    DeviceTask task;
    bool ok = false;
    Reach reach = Reach::Other;
    std::vector<Command> sent;
    std::vector<Command> planned;
    std::vector<Difference> differences;
    std::optional<Failure> failure;
    std::optional<PartialConfig> before;  // what the query reported (and the MAC, when asked)
    std::optional<PartialConfig> stored;  // what the confirm's answer holds, with the MAC
    std::optional<int64_t> mac;           // as last read
    int blockChannels = 0;                // 8, or 3 for the short block
    // A change was accepted and the run failed before the device stored it.
    bool unstored = false;
    // Where the session went after the device took a new IP and left the connection; empty
    // when it stayed.
    QString newAddress;
    bool reachedNewAddress = false;
    // The fields stored (store) or sent (apply with allowUnverified) that the device does not
    // report, so that nothing compared them.
    std::vector<int> unverified;

    // A change command (1 to 5, 67) was sent.
    bool changed() const;
};

class DeviceSession : public QObject {
    Q_OBJECT

  public:
    DeviceSession(DeviceTask task, Timeouts timeouts, QObject* parent = nullptr);
    ~DeviceSession() override;

    void Start();
    // Ends the step waited for when its time is up. The owner calls it regularly: one clock for
    // every session costs less than a timer of each that starts and stops with every command.
    void CheckTimeout();
    // Lets the command in flight finish, then stops without confirming. A connection still
    // being made is dropped.
    void RequestStop();
    bool done() const { return m_done; }
    const DeviceResult& result() const { return m_result; }

  signals:
    void finished(ctl::DeviceSession* session);

  private:
    void OnConnected();
    // After the reply to set-ip the connection closed or fell silent: the device may have moved
    // to its new address. True when the session goes there to store.
    bool FollowMove();
    void ConnectToNewAddress();
    void OnReadyRead();
    void OnError(QAbstractSocket::SocketError error);
    void SendNext();
    // Checks the reply against the command in flight; false when it failed the device.
    bool Accept(const ReplyFrame& reply);
    void QueriesDone();
    void Fail(const QString& step, int channel, int code, const QString& reason);
    void FailInFlight(const QString& reason);
    // A failure notice (226), for the command it belongs to.
    void FailNotice();
    void Finish(bool ok);

    DeviceResult m_result;
    Timeouts m_timeouts;
    QTcpSocket m_socket;
    QDeadlineTimer m_deadline = QDeadlineTimer::Forever;
    bool m_connected = false;
    bool m_stopRequested = false;
    bool m_done = false;
    bool m_changing = false;   // the queries are done; the queue holds the changes
    bool m_following = false;  // on the way to, or at, the device's new address
    uint32_t m_newIp = 0;
    std::optional<Command> m_inFlight;
    std::optional<Command> m_lastAnswered;
    CommandQueue m_queue;
    PartialConfig m_working;    // what the last query (18) reported
    int m_acceptedChanges = 0;  // changes 1 to 5 whose echo carried the values sent

    ReplyAssembler m_assembler;
};

}  // namespace ctl
