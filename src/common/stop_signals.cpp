/*
 * The two ends of stop_pipe separate the signal handler from the Qt work: on_stop_signal writes to
 * one, and the notifier reads the other from the event loop.
 */
#include "common/stop_signals.h"

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>

namespace vorin {
namespace {

int stop_pipe[2] = {-1, -1};

void on_stop_signal(int)
{
    // A handler may interrupt code anywhere, so it keeps to write(), which is async-signal-safe.
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(stop_pipe[1], &byte, 1);
}

}  // namespace

void on_stop_signals(QObject* context, std::function<void()> stop)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, stop_pipe) != 0) return;
    auto* notifier = new QSocketNotifier(stop_pipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [notifier, stop = std::move(stop)] {
        char byte = 0;
        [[maybe_unused]] const ssize_t n = ::read(stop_pipe[0], &byte, 1);
        // Disabled before stop() runs, so a second signal cannot call it again.
        notifier->setEnabled(false);
        stop();
    });
    // Handlers are installed last, once the sockets they write to exist.
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

}  // namespace vorin
