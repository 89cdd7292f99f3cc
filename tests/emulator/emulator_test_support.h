#pragma once

// Helpers for tests that talk to an emulated device over loopback. The device and the client
// share the test's thread, so every wait spins the event loop.

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QTcpSocket>
#include <vector>

namespace emulator_test {

// Bytes -> "FA FB 12 01 5C", the notation the tests write bytes in (QByteArray::fromHex).
QString HexText(const QByteArray& bytes);

class TestClient {
  public:
    // Connects to address:65530; false when no connection was made within the timeout.
    bool Connect(const QString& address, int timeoutMs = 3000);
    void Send(const QByteArray& bytes);
    // Waits until at least `count` bytes have arrived and takes the first `count`; returns what
    // arrived if the time runs out first.
    QByteArray Take(qsizetype count, int timeoutMs = 3000);
    // Waits for the time given and takes whatever arrived in it.
    QByteArray Drain(int waitMs);
    bool WaitForDisconnect(int timeoutMs = 3000);
    // The size of each read the client made, in order.
    const std::vector<qsizetype>& ReadSizes() const { return m_readSizes; }
    QTcpSocket& Socket() { return m_socket; }

  private:
    void ReadAvailable();

    QTcpSocket m_socket;
    QByteArray m_received;
    std::vector<qsizetype> m_readSizes;
};

// The answer of the factory configuration to a query: the 92-byte block of reply 50.
QByteArray FactoryBlock(uint8_t code = 0x32);

}  // namespace emulator_test
