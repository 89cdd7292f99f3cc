#pragma once

// A non-blocking TCP socket driven by the GUI thread's event loop. Network events reach the
// derived class as calls of its notification operations, always from the event loop, never from
// inside one of the socket's own operations:
//   OnConnect(error)  the outcome of Connect: 0, or the error of the failed attempt
//   OnReceive(error)  bytes are waiting; a read of fewer than all of them gets another call
//   OnClose(error)    the peer ended the connection, after every waiting byte has been offered
// Errors are the socket error numbers of errno (ECONNREFUSED, ETIMEDOUT, ...). A connect that
// nothing answers fails with ETIMEDOUT after 21 s.

#include <QString>
#include <memory>

class QTcpSocket;

// Starts the socket layer before a connection is made. Qt's sockets need no start-up of their
// own, so this always succeeds; it keeps the place where a connection would stop without one.
inline bool AfxSocketInit() {
    return true;
}

// Test hook: the connect time-out in milliseconds for connects started from now on; 0 restores
// the 21 s.
void SetConnectTimeoutForTesting(int ms);

// The same for the life of one object, so that a failing test cannot leave the short time-out
// to the tests after it.
class ScopedConnectTimeoutForTesting {
  public:
    explicit ScopedConnectTimeoutForTesting(int ms) { SetConnectTimeoutForTesting(ms); }
    ~ScopedConnectTimeoutForTesting() { SetConnectTimeoutForTesting(0); }
    ScopedConnectTimeoutForTesting(const ScopedConnectTimeoutForTesting&) = delete;
    ScopedConnectTimeoutForTesting& operator=(const ScopedConnectTimeoutForTesting&) = delete;
};

class CAsyncSocket {
  public:
    enum { SOCK_STREAM = 1 };
    enum { SD_RECEIVE = 0, SD_SEND = 1, SD_BOTH = 2 };

    CAsyncSocket();
    virtual ~CAsyncSocket();
    CAsyncSocket(const CAsyncSocket&) = delete;
    CAsyncSocket& operator=(const CAsyncSocket&) = delete;

    // Makes the socket, which delivers every notification. Only stream sockets on any local port
    // and address are supported.
    bool Create(unsigned socketPort = 0, int socketType = SOCK_STREAM,
                const char* socketAddress = nullptr);
    // Starts connecting to a dotted IPv4 address and returns at once; the outcome arrives through
    // OnConnect. Returns false, and nothing is notified, when the attempt cannot start: no socket
    // made, a connect under way or a connection open, no IPv4 address, a port beyond 65535.
    bool Connect(const QString& hostAddress, unsigned port);
    // Queues len bytes for the connected peer; the destination is that of the connection. Returns
    // the number of bytes taken, or -1 when the socket is not connected.
    int SendTo(const void* buf, int len, unsigned port, const QString& hostAddress, int flags = 0);
    int Send(const void* buf, int len, int flags = 0);
    // Reads at most len bytes; returns the count, 0 once the peer has closed and nothing is left,
    // or -1 on error (nothing to read on an open socket counts as an error, as with non-blocking
    // sockets).
    int ReceiveFrom(void* buf, int len, QString& peerAddress, unsigned& peerPort, int flags = 0);
    int Receive(void* buf, int len, int flags = 0);
    // Shuts the connection down in the given directions (SD_BOTH sends the peer a FIN).
    bool ShutDown(int how = SD_SEND);
    // Releases the socket; a connect still pending is abandoned. No notification follows.
    void Close();
    int GetLastError() const { return m_lastError; }

  protected:
    virtual void OnReceive(int errorCode);
    virtual void OnConnect(int errorCode);
    virtual void OnClose(int errorCode);

  private:
    struct Events;
    void HandleConnected();
    void HandleConnectTimeout(unsigned attempt);
    void HandleError();
    void HandleReadyRead();
    void HandleDisconnected();
    void OfferRead();
    void PaceReadAhead();
    void OfferClose();

    QTcpSocket* m_socket =
        nullptr;  // owned; deleted later, so that no signal runs into a freed object
    std::unique_ptr<Events> m_events;
    bool m_connecting = false;
    bool m_established = false;
    unsigned m_connectAttempt = 0;  // tells a time-out of an earlier attempt from the current one
    bool m_peerClosed = false;
    bool m_closeOffered = false;
    bool m_readOffered = false;
    bool m_readQueued = false;  // an offer of the waiting bytes is queued in the event loop
    QString m_peerAddress;      // of the established connection
    unsigned m_peerPort = 0;
    int m_lastError = 0;
};
