/*
 * Talks to an emulated device on port 65530 and builds the bytes tests compare against. Connect
 * comes first, as it hooks up the reading: arriving bytes then gather in one buffer, which Take
 * and Drain empty. Nothing arrives unless the event loop runs.
 */
#include "emulator_test_support.h"

#include "support/wait.h"

namespace emulator_test {

QString HexText(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

bool TestClient::Connect(const QString& address, int timeoutMs) {
    // Hooked up before connecting, so that no early bytes go unnoticed.
    QObject::connect(&m_socket, &QTcpSocket::readyRead, [this] { ReadAvailable(); });
    m_socket.connectToHost(QHostAddress(address), 65530);
    return quillet::test::WaitFor(
        [this] { return m_socket.state() == QAbstractSocket::ConnectedState; }, timeoutMs);
}

void TestClient::Send(const QByteArray& bytes) {
    m_socket.write(bytes);
    // Starts sending at once instead of at the next turn of the event loop.
    m_socket.flush();
}

void TestClient::ReadAvailable() {
    const QByteArray chunk = m_socket.readAll();
    // Keeps empty reads out of the recorded sizes.
    if (chunk.isEmpty()) return;
    m_readSizes.push_back(chunk.size());
    m_received += chunk;
}

QByteArray TestClient::Take(qsizetype count, int timeoutMs) {
    // A short answer is the caller's to judge, so the outcome of the wait itself is not needed.
    [[maybe_unused]] const bool complete =
        quillet::test::WaitFor([&] { return m_received.size() >= count; }, timeoutMs);
    // left() gives what there is when fewer bytes came; any surplus stays for the next Take.
    const QByteArray taken = m_received.left(count);
    m_received.remove(0, taken.size());
    return taken;
}

QByteArray TestClient::Drain(int waitMs) {
    quillet::test::Settle(waitMs);
    ReadAvailable();
    QByteArray all;
    all.swap(m_received);
    return all;
}

bool TestClient::WaitForDisconnect(int timeoutMs) {
    return quillet::test::WaitFor(
        [this] { return m_socket.state() == QAbstractSocket::UnconnectedState; }, timeoutMs);
}

// 4 header bytes, 0x5C = 92 of configuration and 4 of trailer make 100; only the code at offset 2
// varies.
QByteArray FactoryBlock(uint8_t code) {
    QByteArray frame = QByteArray::fromHex(
        "FA FB 32 5C"
        " C0 A8 01 C8  FF FF FF 00  C0 A8 01 01"            // IP, mask, gateway
        " 27 11 27 12 27 13 27 14 27 15 27 16 27 17 27 18"  // local ports
        " 4E 21 4E 22 4E 23 4E 24 4E 25 4E 26 4E 27 4E 28"  // remote ports
        " 24 24 24 24 24 24 24 24"                          // serial settings
        " C0 A8 01 DE C0 A8 01 DE C0 A8 01 DE C0 A8 01 DE"  // remote IPs 1-4
        " C0 A8 01 DE C0 A8 01 DE C0 A8 01 DE C0 A8 01 DE"  // remote IPs 5-8
        " 00 01 00 01 00 01 00 01"                          // work modes
        " 00 00 FC FD");
    frame[2] = static_cast<char>(code);
    return frame;
}

}  // namespace emulator_test
