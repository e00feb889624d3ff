#include "app/device_messages.h"

#include <utility>

#include "common/scheduler.h"
#include "widgets/prompter.h"

namespace vorin {
namespace {

const QStringList CONSOLE_KEYWORDS = {"error", "warning", "heat", "cool", "pulse", "target", "off", "failed"};

}  // namespace

DeviceMessages::DeviceMessages(std::shared_ptr<Prompter> prompter, std::shared_ptr<Scheduler> scheduler, QWidget* window)
    : QObject(window), prompter_(std::move(prompter)), scheduler_(std::move(scheduler)), window_(window)
{
}

void DeviceMessages::on_console_message(const QString& message)
{
    const QString lower = message.toLower();
    const bool worth_showing =
        std::any_of(CONSOLE_KEYWORDS.begin(), CONSOLE_KEYWORDS.end(), [&lower](const auto& keyword) { return lower.contains(keyword); });
    emit said({EventKind::Device, message, worth_showing ? Reach::StatusBar : Reach::Log, QStringLiteral("Device: ") + message});
}

void DeviceMessages::on_error_message(const QString& message)
{
    const QString console = QStringLiteral("Device Error: ") + message;
    DeviceErrorBurst& burst = device_error_burst_;
    if (burst.open) {
        emit said({EventKind::Error, {}, Reach::Console, console});  // logged with the burst, printed now
        if (burst.kept.size() < MAX_BURST_ERRORS_LOGGED) burst.kept << message;
        else ++burst.more;
        burst.newest = message;
        return;
    }
    burst.open = true;
    scheduler_->call_after(DEVICE_ERROR_BURST_MS, this, [this] { _take_device_error_burst(); });
    emit said({EventKind::Error, QStringLiteral("Error: ") + message, Reach::StatusBar, console, message});
    _show_device_error(message, 0);
}

// The lines that came since the last burst: logged and published up to a bound, the rest
// counted; the status bar shows the newest and how many came.
void DeviceMessages::_take_device_error_burst()
{
    DeviceErrorBurst& burst = device_error_burst_;
    if (burst.kept.isEmpty()) {
        burst.open = false;
        return;
    }
    const QStringList kept = std::exchange(burst.kept, {});
    const int more = std::exchange(burst.more, 0);
    const int came = static_cast<int>(kept.size()) + more;
    // A single error is shown as it is logged; several are shown as the newest and a count.
    for (const QString& line : kept) {
        emit said({EventKind::Error, QStringLiteral("Error: ") + line, came == 1 ? Reach::StatusBar : Reach::Log, {}, line});
    }
    if (more > 0) {
        const QString count = QString::number(more) + QStringLiteral(" more device error(s) not listed one by one");
        emit said({EventKind::Error, count, Reach::Log, {}, count});
    }
    const QString newest = more > 0 ? burst.newest : kept.last();
    if (came > 1) say(EventKind::Error, QStringLiteral("Error: ") + newest + QStringLiteral(" (%1 device errors in a row)").arg(came));
    _show_device_error(newest, came);
    scheduler_->call_after(DEVICE_ERROR_BURST_MS, this, [this] { _take_device_error_burst(); });
}

void DeviceMessages::_show_device_error(const QString& message, int more)
{
    const QString title = QStringLiteral("Device Error");
    // A reader repeating an error line must not stack boxes: while one is open, later lines
    // only reach the status bar and the open box counts them.
    if (device_error_box_open_) {
        device_errors_while_open_ += std::max(more, 1);
        prompter_->update_open_message(
            title, device_error_shown_ + QStringLiteral("\n\n%1 more device error(s) since this one; the newest is in the status bar.")
                                             .arg(device_errors_while_open_));
        return;
    }
    device_error_box_open_ = true;
    device_errors_while_open_ = 0;
    device_error_shown_ = message;
    // The box counts the errors that come while it is open.
    prompter_->message(window_, Prompter::Icon::Warning, title, message, false, [this] { device_error_box_open_ = false; });
}

}  // namespace vorin
