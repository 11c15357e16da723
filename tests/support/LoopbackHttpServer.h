// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <map>
#include <utility>

namespace tarnwick::test {

// One request as the server read it.
struct HttpRequest {
    QByteArray requestLine; // "POST /topic HTTP/1.1"
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // The value of the first header called `name` (any letter case), or a
    // null array.
    QByteArray header(const QByteArray& name) const
    {
        for (const auto& [key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        }
        return {};
    }
};

// A small HTTP/1.1 server on 127.0.0.1 (a free port) that answers every
// request with one canned reply, or never answers at all. It serves from the
// thread's event loop, so the test must be running one (runTask does) while
// a client talks to it.
class LoopbackHttpServer {
public:
    struct Reply {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
    };

    LoopbackHttpServer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] { accept(); });
    }

    bool isListening() const { return m_server.isListening(); }
    quint16 port() const { return m_server.serverPort(); }
    // "http://127.0.0.1:<port>"
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }

    void setReply(Reply reply) { m_reply = std::move(reply); }
    // Reads requests but sends nothing back, holding the connection open.
    void setSilent(bool silent) { m_silent = silent; }
    // Called for each whole request before it is answered, while the client
    // still waits for the reply.
    void setOnRequest(std::function<void(const HttpRequest&)> hook) { m_onRequest = std::move(hook); }

    const QList<HttpRequest>& requests() const { return m_requests; }

private:
    void accept()
    {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { read(socket); });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
                m_buffers.erase(socket);
                socket->deleteLater();
            });
        }
    }

    void read(QTcpSocket* socket)
    {
        QByteArray& buffer = m_buffers[socket];
        buffer += socket->readAll();
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        HttpRequest request;
        const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
        request.requestLine = lines.value(0).trimmed();
        qsizetype length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon < 0)
                continue;
            const QByteArray key = lines[i].left(colon).trimmed();
            const QByteArray value = lines[i].mid(colon + 1).trimmed();
            request.headers.append({key, value});
            if (key.compare("Content-Length", Qt::CaseInsensitive) == 0)
                length = value.toLongLong();
        }
        if (buffer.size() < headEnd + 4 + length)
            return; // the body is still on its way
        request.body = buffer.mid(headEnd + 4, length);
        buffer.remove(0, headEnd + 4 + length);
        m_requests.append(request);
        if (m_onRequest)
            m_onRequest(request);
        if (m_silent)
            return;
        QByteArray response = "HTTP/1.1 " + QByteArray::number(m_reply.status) + " Reply\r\n"
                              "Content-Type: " + m_reply.contentType + "\r\n"
                              "Content-Length: " + QByteArray::number(m_reply.body.size()) + "\r\n"
                              "Connection: close\r\n\r\n" + m_reply.body;
        socket->write(response);
        socket->disconnectFromHost();
    }

    std::map<QTcpSocket*, QByteArray> m_buffers;
    QList<HttpRequest> m_requests;
    Reply m_reply;
    bool m_silent = false;
    std::function<void(const HttpRequest&)> m_onRequest;
    // Last, so it goes first: its sockets may still signal while it closes.
    QTcpServer m_server;
};

} // namespace tarnwick::test
