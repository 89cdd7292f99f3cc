#pragma once

// One device's conversation: connect, query, then whatever the job needs, one command at a
// time, each waiting for its reply. Non-blocking on the thread's event loop, so a fleet is
// many sessions side by side.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QTcpSocket>
#include <optional>

#include "ctl/Plan.h"
#include "ctl/Task.h"
#include "link/ReplyAssembler.h"

namespace ctl {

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
    bool done() const { return m_phase == Phase::Done; }
    const DeviceResult& result() const { return m_result; }

  signals:
    void finished(ctl::DeviceSession* session);

  private:
    enum class Phase {
        Connecting,    // to the address of the task
        Querying,      // what every job asks first: the configuration (18), the MAC (65)
        Changing,      // the job's own commands; a query 18 now is the barrier before the confirm
        Reconnecting,  // to the new IP the device took, having left at the barrier
        Storing,       // at the new IP: the barrier and the confirm
        Done,
    };

    // The query after the changes that lets a late failure notice in before the confirm.
    bool IsBarrier(const Command& cmd) const;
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
    Phase m_phase = Phase::Connecting;
    bool m_stopRequested = false;
    uint32_t m_newIp = 0;
    std::optional<Command> m_inFlight;
    std::optional<Command> m_lastAnswered;
    CommandQueue m_queue;
    PartialConfig m_working;    // what the last query (18) reported
    int m_acceptedChanges = 0;  // changes 1 to 5 whose echo carried the values sent

    ReplyAssembler m_assembler;
};

}  // namespace ctl
