// What the reader says beside its samples: console lines (logged; shown when they matter) and
// error lines (logged, published, shown in one "Device Error" box at a time). A reader repeating
// error lines: after one line is handled, the lines of the next DEVICE_ERROR_BURST_MS are taken
// together (the first MAX_BURST_ERRORS_LOGGED logged and published, the rest counted), so a
// flood costs a few updates a second.
#pragma once

#include <memory>

#include <QObject>
#include <QStringList>
#include <QWidget>

#include "app/event_kind.h"

namespace vorin {

class Prompter;
class Scheduler;

class DeviceMessages : public QObject {
    Q_OBJECT
public:
    DeviceMessages(std::shared_ptr<Prompter> prompter, std::shared_ptr<Scheduler> scheduler, QWidget* window);

    void on_console_message(const QString& message);
    void on_error_message(const QString& message);

signals:
    void said(const vorin::Report& report);

private:
    void say(EventKind kind, const QString& text, Reach reach = Reach::StatusBar) { emit said({kind, text, reach}); }
    void _take_device_error_burst();
    void _show_device_error(const QString& message, int more);

    static constexpr int DEVICE_ERROR_BURST_MS = 250;
    static constexpr int MAX_BURST_ERRORS_LOGGED = 20;

    std::shared_ptr<Prompter> prompter_;
    std::shared_ptr<Scheduler> scheduler_;
    QWidget* window_;
    bool device_error_box_open_ = false;  // one "Device Error" box at a time
    int device_errors_while_open_ = 0;
    QString device_error_shown_;
    struct DeviceErrorBurst {
        bool open = false;  // a line was handled and the burst timer runs
        QStringList kept;
        int more = 0;
        QString newest;
    } device_error_burst_;
};

}  // namespace vorin
