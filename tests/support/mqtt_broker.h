// A real Mosquitto broker on a free local port, stopped and started again at will, and a
// subscriber (libmosquitto on its own thread) that keeps every message it is sent.
#pragma once

#include <mutex>
#include <pwd.h>
#include <unistd.h>
#include <vector>

#include <mosquitto.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

namespace vorin::testing {

inline QString program_path(const QString& name)
{
    return QStandardPaths::findExecutable(name, {"/usr/sbin", "/usr/bin", "/usr/local/sbin", "/usr/local/bin"});
}

inline int free_local_port()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Runs `program arguments` and waits for its end; its exit code (-1 when it did not run).
inline int run_tool(const QString& program, const QStringList& arguments, QByteArray* output = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    if (!p.waitForFinished(60000)) return -1;
    if (output) *output = p.readAll();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// Configuration lines for a broker whose ACL lets clients read `topics` and publish nowhere;
// the ACL file is written into `folder`.
inline QString read_only_acl(const QString& folder, const QString& topics)
{
    QFile acl(folder + QStringLiteral("/acl"));
    if (!acl.open(QIODevice::WriteOnly)) return {};
    acl.write("topic read " + topics.toUtf8() + "\n");
    return QStringLiteral("acl_file ") + acl.fileName() + u'\n';
}

class MosquittoBroker {
public:
    // `extra`: more configuration lines for the listener (TLS, passwords).
    explicit MosquittoBroker(const QString& extra = {}) : port_(free_local_port())
    {
        QFile conf(dir_.filePath("mosquitto.conf"));
        if (!conf.open(QIODevice::WriteOnly)) return;
        const passwd* me = getpwuid(getuid());
        // Kept across a restart, as a lab's broker would: retained messages and the subscribers'
        // sessions with what was published for them while they were away.
        conf.write(QStringLiteral("listener %1 127.0.0.1\npersistence true\npersistence_location %2/\nlog_dest stderr\n")
                       .arg(QString::number(port_), dir_.path())
                       .toUtf8());
        if (me) conf.write("user " + QByteArray(me->pw_name) + "\n");  // as root it would switch to "mosquitto"
        conf.write(extra.contains(QLatin1String("password_file")) ? "allow_anonymous false\n" : "allow_anonymous true\n");
        conf.write(extra.toUtf8());
        conf.close();
    }
    ~MosquittoBroker() { stop(); }

    QString folder() const { return dir_.path(); }
    int port() const { return port_; }
    qint64 pid() const { return process_.processId(); }

    // Starts it and waits until it takes connections.
    bool start()
    {
        const QString mosquitto = program_path("mosquitto");
        if (mosquitto.isEmpty()) return false;
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(mosquitto, {"-c", dir_.filePath("mosquitto.conf")});
        if (!process_.waitForStarted(10000)) return false;
        QDeadlineTimer deadline(20000);
        while (!deadline.hasExpired()) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port_));
            if (probe.waitForConnected(200)) return true;
            if (process_.state() == QProcess::NotRunning) return false;
            QThread::msleep(20);
        }
        return false;
    }
    void stop()
    {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        if (!process_.waitForFinished(10000)) {
            process_.kill();
            process_.waitForFinished(10000);
        }
    }
    QByteArray log() { return process_.readAll(); }

private:
    QTemporaryDir dir_;
    int port_;
    QProcess process_;
};

struct ReceivedMessage {
    QString topic;
    QByteArray payload;
    bool retained = false;
};

// Subscribes to `filter` on every connection (it reconnects by itself after an outage).
class MqttSubscriber {
public:
    // A subscriber with a name keeps its session: the broker holds what comes while it is away.
    MqttSubscriber(int port, const QString& filter, const QString& name = {}, const QString& user = {}, const QString& password = {})
        : filter_(filter.toUtf8())
    {
        mosquitto_lib_init();
        mosq_ = name.isEmpty() ? mosquitto_new(nullptr, true, this) : mosquitto_new(name.toUtf8().constData(), false, this);
        if (!user.isEmpty()) mosquitto_username_pw_set(mosq_, user.toUtf8().constData(), password.toUtf8().constData());
        mosquitto_connect_callback_set(mosq_, [](mosquitto* m, void* self, int rc) {
            auto* me = static_cast<MqttSubscriber*>(self);
            if (rc == 0) mosquitto_subscribe(m, nullptr, me->filter_.constData(), 1);
            std::lock_guard lock(me->mutex_);
            if (rc == 0) ++me->connections_;
        });
        mosquitto_subscribe_callback_set(mosq_, [](mosquitto*, void* self, int, int, const int*) {
            auto* me = static_cast<MqttSubscriber*>(self);
            std::lock_guard lock(me->mutex_);
            ++me->subscriptions_;
        });
        mosquitto_message_callback_set(mosq_, [](mosquitto*, void* self, const mosquitto_message* m) {
            auto* me = static_cast<MqttSubscriber*>(self);
            std::lock_guard lock(me->mutex_);
            me->messages_.push_back({QString::fromUtf8(m->topic),
                                     QByteArray(static_cast<const char*>(m->payload), m->payloadlen), m->retain});
        });
        mosquitto_reconnect_delay_set(mosq_, 1, 1, false);
        mosquitto_connect_async(mosq_, "127.0.0.1", port, 10);
        mosquitto_loop_start(mosq_);
    }
    ~MqttSubscriber()
    {
        mosquitto_disconnect(mosq_);
        mosquitto_loop_stop(mosq_, false);
        mosquitto_destroy(mosq_);
    }
    // Subscriptions acknowledged so far (one per connection).
    int subscriptions() const
    {
        std::lock_guard lock(mutex_);
        return subscriptions_;
    }
    std::vector<ReceivedMessage> messages() const
    {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    std::vector<ReceivedMessage> on(const QString& topic) const
    {
        std::vector<ReceivedMessage> found;
        for (ReceivedMessage& m : messages())
            if (m.topic == topic) found.push_back(std::move(m));
        return found;
    }
    QByteArray last_on(const QString& topic) const
    {
        const auto found = on(topic);
        return found.empty() ? QByteArray() : found.back().payload;
    }

private:
    QByteArray filter_;
    mosquitto* mosq_ = nullptr;
    mutable std::mutex mutex_;
    std::vector<ReceivedMessage> messages_;
    int connections_ = 0;
    int subscriptions_ = 0;
};

}  // namespace vorin::testing
