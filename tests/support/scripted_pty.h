// A reader that the test scripts line by line: the master side of a pseudo-terminal whose
// slave path a SerialReader, the probe or the real program opens as a serial port.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>

namespace vorin::testing {

class ScriptedPty {
public:
    ScriptedPty()
    {
        termios raw{};
        cfmakeraw(&raw);
        char name[256] = {};
        if (openpty(&master_, &slave_, name, &raw, nullptr) == 0) {
            path_ = QString::fromLocal8Bit(name);
            fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        }
    }
    ~ScriptedPty()
    {
        if (master_ >= 0) ::close(master_);
        if (slave_ >= 0) ::close(slave_);
    }
    ScriptedPty(const ScriptedPty&) = delete;
    ScriptedPty& operator=(const ScriptedPty&) = delete;

    bool ok() const { return master_ >= 0; }
    const QString& path() const { return path_; }

    // Writes everything, waiting while the other side's buffer is full (up to the deadline).
    bool write(const QByteArray& bytes, int timeout_ms = 20000)
    {
        QDeadlineTimer deadline(timeout_ms);
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(master_, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
            if (n > 0) {
                done += n;
                continue;
            }
            if (deadline.hasExpired()) return false;
            pollfd p{master_, POLLOUT, 0};
            ::poll(&p, 1, 50);
            drain_input();  // the far side may wait for us to read its commands
        }
        return true;
    }
    // Everything the far side has written so far (its commands), accumulated.
    const QByteArray& received()
    {
        drain_input();
        return received_;
    }
    // Waits until the far side has written `text` (a command line); false at the deadline.
    bool wait_for(const QByteArray& text, int timeout_ms = 20000)
    {
        QDeadlineTimer deadline(timeout_ms);
        while (!received().contains(text)) {
            if (deadline.hasExpired()) return false;
            pollfd p{master_, POLLIN, 0};
            ::poll(&p, 1, 20);
        }
        return true;
    }

private:
    void drain_input()
    {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(master_, buffer, sizeof buffer)) > 0) received_.append(buffer, static_cast<qsizetype>(n));
    }
    int master_ = -1;
    int slave_ = -1;  // kept open so the master never sees a hang-up between openers
    QString path_;
    QByteArray received_;
};

}  // namespace vorin::testing
