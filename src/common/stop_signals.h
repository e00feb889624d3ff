// SIGTERM and SIGINT turned into a call on the Qt thread: the handler only writes a byte to a
// socket pair, and a notifier on the owner's thread calls `stop` once. A service manager's stop
// or a terminal's Ctrl+C then ends the program as its own way of ending does.
#pragma once

#include <functional>

class QObject;

namespace vorin {

// `context` owns the notifier; `stop` runs at most once, on its thread.
void on_stop_signals(QObject* context, std::function<void()> stop);

}  // namespace vorin
