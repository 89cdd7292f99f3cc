#pragma once

// A plain HTTP/1.1 GET on its own connection (Connection: close), so that any number run at
// once on the event loop; Qt's network access manager holds six connections a host. For the
// exporter's tests and its benchmark.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QTcpSocket>
#include <memory>

namespace exporter_test {

struct HttpReply {
    bool done = false;
    int status = 0;  // 0: no answer (connection failed or closed before a status line)
    QByteArray contentType;
    QByteArray body;
};

class HttpGet : public QObject {
  public:
    HttpGet(const QHostAddress& host, quint16 port, const QByteArray& target,
            const QList<QPair<QByteArray, QByteArray>>& headers = {}) {
        QByteArray request = "GET " + target + " HTTP/1.1\r\nHost: " + host.toString().toLatin1() +
                             "\r\nConnection: close\r\n";
        for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
        request += "\r\n";
        QObject::connect(&m_socket, &QTcpSocket::connected, this,
                         [this, request] { m_socket.write(request); });
        QObject::connect(&m_socket, &QTcpSocket::readyRead, this, [this] {
            m_raw += m_socket.readAll();
            if (Complete()) Finish();
        });
        QObject::connect(&m_socket, &QTcpSocket::disconnected, this, [this] { Finish(); });
        QObject::connect(&m_socket, &QTcpSocket::errorOccurred, this, [this] {
            if (m_socket.error() != QAbstractSocket::RemoteHostClosedError) Finish();
        });
        m_socket.connectToHost(host, port);
    }

    const HttpReply& reply() const { return m_reply; }

  private:
    // The server may keep the connection open: the body ends after Content-Length bytes.
    bool Complete() const {
        const qsizetype end = m_raw.indexOf("\r\n\r\n");
        if (end < 0) return false;
        for (const QByteArray& line : m_raw.left(end).split('\n')) {
            const QByteArray l = line.trimmed().toLower();
            if (l.startsWith("content-length:"))
                return m_raw.size() - (end + 4) >= l.mid(15).trimmed().toLongLong();
        }
        return false;
    }

    void Finish() {
        if (m_reply.done) return;
        m_raw += m_socket.readAll();
        m_reply.done = true;
        const qsizetype end = m_raw.indexOf("\r\n\r\n");
        if (!m_raw.startsWith("HTTP/1.1 ") || end < 0) return;
        m_reply.status = m_raw.mid(9, 3).toInt();
        for (const QByteArray& line : m_raw.left(end).split('\n')) {
            const QByteArray l = line.trimmed();
            if (l.toLower().startsWith("content-type:")) m_reply.contentType = l.mid(13).trimmed();
        }
        m_reply.body = m_raw.mid(end + 4);
        if (m_raw.left(end).toLower().contains("transfer-encoding: chunked"))
            m_reply.body = Unchunked(m_reply.body);
        m_socket.abort();
    }

    // A chunked body (sent whole before the server closed the connection) without its framing.
    static QByteArray Unchunked(const QByteArray& chunked) {
        QByteArray body;
        qsizetype at = 0;
        while (at < chunked.size()) {
            const qsizetype eol = chunked.indexOf("\r\n", at);
            if (eol < 0) break;
            bool ok = false;
            const qsizetype size = chunked.mid(at, eol - at).trimmed().toLongLong(&ok, 16);
            if (!ok || size == 0) break;
            body += chunked.mid(eol + 2, size);
            at = eol + 2 + size + 2;
        }
        return body;
    }

    QTcpSocket m_socket;
    QByteArray m_raw;
    HttpReply m_reply;
};

}  // namespace exporter_test
