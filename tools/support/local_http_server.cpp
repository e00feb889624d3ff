/*
 * Answers HTTP requests on a loopback port: the bytes of each connection are collected until a
 * request is complete, the handler is called with it, and its response is written back after the
 * requested delay. start() must succeed before url() gives a usable address, as the port is known
 * only then. Handlers run on the server's own thread, so one that blocks holds up every
 * connection.
 */
#include "local_http_server.h"

#include <QTcpSocket>
#include <QTimer>

namespace vorin {
namespace {

QByteArray reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

// The whole request once its headers and Content-Length bytes have arrived.
std::optional<HttpRequest> complete_request(const QByteArray& data)
{
    const qsizetype header_end = data.indexOf("\r\n\r\n");
    if (header_end < 0) return std::nullopt;
    const QList<QByteArray> lines = data.left(header_end).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    qsizetype length = 0;
    // Header names may come in any case, hence toLower; 15 is the length of "content-length:".
    // Without this header the length stays 0 and the request is complete at the blank line.
    for (const QByteArray& line : lines)
        if (line.toLower().startsWith("content-length:")) length = line.mid(15).trimmed().toLongLong();
    if (data.size() < header_end + 4 + length) return std::nullopt;
    return HttpRequest{first.value(0), first.value(1), data.mid(header_end + 4, length)};
}

}  // namespace

LocalHttpServer::LocalHttpServer(Handler handler, QObject* parent) : QTcpServer(parent), handler_(std::move(handler)) {}

// Port 0 lets the system pick a free one, which serverPort() then reports.
bool LocalHttpServer::start() { return listen(QHostAddress::LocalHost, 0); }

QUrl LocalHttpServer::url(const QString& path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(path));
}

void LocalHttpServer::incomingConnection(qintptr descriptor)
{
    auto* socket = new QTcpSocket(this);
    socket->setSocketDescriptor(descriptor);
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
        buffer->append(socket->readAll());
        const auto request = complete_request(*buffer);
        if (!request) return;
        buffer->clear();
        ++requests_;
        const HttpResponse response = handler_(*request);
        if (response.delay_ms < 0) return;  // never answer
        // With the socket as context, a client that leaves during the delay cancels the answer.
        QTimer::singleShot(response.delay_ms, socket, [socket, response] {
            QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reason(response.status) + "\r\n";
            out += "Content-Type: " + response.content_type + "\r\nContent-Length: " + QByteArray::number(response.body.size());
            out += "\r\nConnection: close\r\n\r\n" + response.body;
            socket->write(out);
            // Closes only after the pending bytes are written; the disconnected signal then
            // deletes the socket.
            socket->disconnectFromHost();
        });
    });
}

}  // namespace vorin
