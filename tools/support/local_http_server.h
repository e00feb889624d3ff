// A small HTTP/1.1 server on 127.0.0.1 for the demo's calibration service and for tests:
// each request is answered by a handler, optionally late or never.
#pragma once

#include <atomic>
#include <functional>

#include <QByteArray>
#include <QTcpServer>
#include <QUrl>

namespace vorin {

struct HttpRequest {
    QByteArray method;
    QByteArray path;
    QByteArray body;
};

struct HttpResponse {
    int status = 200;
    QByteArray body;
    QByteArray content_type = "application/json";
    int delay_ms = 0;  // answer after this long; negative: never answer
};

class LocalHttpServer : public QTcpServer {
    Q_OBJECT
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;
    explicit LocalHttpServer(Handler handler, QObject* parent = nullptr);

    // Listens on 127.0.0.1 at a free port; false when it cannot.
    bool start();
    QUrl url(const QString& path) const;
    int requests() const { return requests_; }
    void set_handler(Handler handler) { handler_ = std::move(handler); }

protected:
    void incomingConnection(qintptr socket_descriptor) override;

private:
    Handler handler_;
    std::atomic<int> requests_{0};
};

}  // namespace vorin
