// Thermostat tools: the block-temperature prompt, the temperature debug panel, and the
// board-temperature channels of infrared readers.
#include <QDialog>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <qcustomplot.h>

#include "app/channel_sidebar.h"
#include "app/live_plot.h"
#include "app/main_window.h"
#include "app/recovery_dialog.h"
#include "app/run_files.h"
#include "common/csv.h"
#include "device/commands.h"
#include "run/channel_table.h"
#include "widgets/channel_list_item.h"
#include "widgets/collapsible_section.h"
#include "widgets/reader_map_widget.h"

namespace vorin {

// Asks for a block temperature inside the reader's configured limits, then applies the answer in a
// callback. Two flags keep repeated calls harmless: block_prompt_open_ covers the time a prompt is
// showing, block_prompt_deferred_ the time one waits behind the recovery offer.
void MainWindow::_show_block_temp_startup_dialog()
{
    // A reader that drops its link sends its configuration again on every reconnection: one
    // prompt at a time.
    if (block_prompt_open_) return;
    // The recovery offer is the user's first question: the prompt waits until it is closed.
    if (RecoveryDialog* offer = run_files_->recovery_offer(); offer && offer->isVisible()) {
        // Several calls may come while the offer is visible. The first one hooks onto its closing
        // and the others just return, so one prompt follows, not one for each call.
        if (!block_prompt_deferred_) {
            block_prompt_deferred_ = true;
            // Queued, so the prompt is raised from the event loop after the code that closed the
            // offer has returned, not from inside its finished signal.
            connect(
                offer, &QDialog::finished, this,
                [this] {
                    // Cleared before calling again: if an offer is visible at that moment too, the
                    // call must be able to defer itself once more.
                    block_prompt_deferred_ = false;
                    _show_block_temp_startup_dialog();
                },
                Qt::QueuedConnection);
        }
        return;
    }
    // Set before the prompter is called, because the callback is what clears it. The callback does
    // so first, for a chosen value and for a dismissed prompt alike.
    block_prompt_open_ = true;
    // std::clamp is undefined when its upper bound is below its lower one, so high is raised to at
    // least temp_min. With temp_min 20 and temp_max 10 the range becomes 20 to 20, and a target of
    // 37 is offered as 20.
    const double low = run_->reader().peltier_config.temp_min,
                 high = std::max(run_->reader().peltier_config.temp_min, run_->reader().peltier_config.temp_max);
    services_.prompter->block_temperature(this, low, high, std::clamp(reader_map->thermostat_target(), low, high),
                                          [this](std::optional<double> chosen) {
                                              block_prompt_open_ = false;
                                              if (!chosen) return;
                                              // The map and the command get the value as chosen;
                                              // the one-decimal text is for the status report.
                                              reader_map->set_temp_state(true, *chosen);
                                              send_command(commands::settemp(*chosen));
                                              report(EventKind::Status, QStringLiteral("Block temperature set to %1°C")
                                                                         .arg(csv::format_fixed(*chosen, 1)));
                                          });
}

// Common exit for the debug panel's buttons. The panel is not modal and can outlive the link, so
// the reader is checked at each click and not when the panel opens. The report means the text was
// handed to send_command; no reply is awaited here.
void MainWindow::send_tool_command(const QString& command)
{
    if (!reader_running()) {
        report(EventKind::Status, QStringLiteral("No device connected"));
        return;
    }
    send_command(command);
    report(EventKind::Status, QStringLiteral("Sent: ") + command);
}

void MainWindow::_show_temp_debug_tools()
{
    if (_temp_debug_dialog && _temp_debug_dialog->isVisible()) {
        _temp_debug_dialog->raise();
        return;
    }
    auto* dialog = new QDialog(this);
    // Closing destroys the dialog, so the next call builds a new one whose boxes start from the
    // limits the run then holds.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Temperature Debug Tools"));
    dialog->setMinimumWidth(360);
    auto* layout = new QVBoxLayout(dialog);

    auto* limits = new QGroupBox(QStringLiteral("Temperature & PWM Limits"), dialog);
    auto* grid = new QGridLayout(limits);
    // One row for either kind of spin box. QAbstractSpinBox has no value() of its own, so the
    // click handler reads the Qt property "value", which both subclasses have: an integer box at
    // 200 yields 200.0.
    auto add_row = [&](int row, const QString& label, QAbstractSpinBox* box, commands::LimitField field) {
        grid->addWidget(new QLabel(label, limits), row, 0);
        grid->addWidget(box, row, 1);
        auto* set = new QPushButton(QStringLiteral("Set"), limits);
        set->setObjectName(commands::limit_field_name(field));
        grid->addWidget(set, row, 2);
        // The handler runs long after add_row has returned, so it copies box and field. With the
        // dialog as context, the connection ends when the dialog does.
        connect(set, &QPushButton::clicked, dialog, [this, box, field] {
            const double value = box->property("value").toDouble();
            // When setconfig gives no command for the value, nothing is sent and nothing is
            // reported.
            if (const auto command = commands::setconfig(field, value)) send_tool_command(*command);
        });
    };
    // The range must come before the value: a new QDoubleSpinBox spans 0 to 99.99, so a limit of
    // 120 set first would be cut to 99.99 and one of -10 to 0.
    auto decimal = [&](double low, double high, double value) {
        auto* box = new QDoubleSpinBox(limits);
        box->setRange(low, high);
        box->setDecimals(1);
        box->setValue(value);
        return box;
    };
    // Same order as above, since a new QSpinBox stops at 99. The parent is passed in because both
    // the limits group and the manual group use this.
    auto whole = [&](int value, QWidget* parent) {
        auto* box = new QSpinBox(parent);
        box->setRange(-255, 255);
        box->setValue(value);
        return box;
    };
    // The boxes show the limits known at opening and are not refreshed afterwards. Each row is
    // sent by its own button, and nothing here compares a minimum with its maximum.
    add_row(0, QStringLiteral("Min Temperature (°C)"), decimal(-50.0, 100.0, run_->reader().peltier_config.temp_min),
            commands::LimitField::TempMin);
    add_row(1, QStringLiteral("Max Temperature (°C)"), decimal(-50.0, 200.0, run_->reader().peltier_config.temp_max),
            commands::LimitField::TempMax);
    add_row(2, QStringLiteral("Min Duty Cycle (PWM)"), whole(run_->reader().peltier_config.pwm_min, limits), commands::LimitField::PwmMin);
    add_row(3, QStringLiteral("Max Duty Cycle (PWM)"), whole(run_->reader().peltier_config.pwm_max, limits), commands::LimitField::PwmMax);
    layout->addWidget(limits);

    auto* manual = new QGroupBox(QStringLiteral("Manual Duty Cycle"), dialog);
    auto* manual_row = new QHBoxLayout(manual);
    // Starts at 0 and is not read from the reader; a duty goes out when Send is clicked.
    auto* duty = whole(0, manual);
    duty->setObjectName(QStringLiteral("duty"));
    auto* send = new QPushButton(QStringLiteral("Send"), manual);
    manual_row->addWidget(new QLabel(QStringLiteral("Duty:"), manual));
    manual_row->addWidget(duty);
    manual_row->addWidget(send);
    connect(send, &QPushButton::clicked, dialog, [this, duty] { send_tool_command(commands::settempctrl(duty->value())); });
    layout->addWidget(manual);

    auto* tune = new QGroupBox(QStringLiteral("PID Autotune"), dialog);
    auto* tune_layout = new QVBoxLayout(tune);
    tune_layout->addWidget(new QLabel(QStringLiteral("Requires temperature control to be enabled\n"
                                                     "with a setpoint (e.g. 25 °C) before starting."),
                                      tune));
    auto* start = new QPushButton(QStringLiteral("Start Autotune"), tune);
    tune_layout->addWidget(start);
    connect(start, &QPushButton::clicked, dialog, [this] { send_tool_command(commands::autotune()); });
    layout->addWidget(tune);

    layout->addStretch();
    auto* close = new QPushButton(QStringLiteral("Close"), dialog);
    connect(close, &QPushButton::clicked, dialog, &QDialog::close);
    layout->addWidget(close);
    _temp_debug_dialog = dialog;
    dialog->show();
}

QDialog* MainWindow::temp_debug_dialog() const { return _temp_debug_dialog.data(); }

// The run's setting changes with or without a reader, while the command and its report need one.
// Switching off with no reader connected therefore still removes the channels, silently.
void MainWindow::_toggle_ir_sensor_temps(bool enabled)
{
    run_->keep_board_temperatures(enabled);
    if (reader_running()) {
        send_command(commands::irsensortmp(enabled));
        report(EventKind::Status, enabled ? QStringLiteral("IR sensor temps enabled") : QStringLiteral("IR sensor temps disabled"));
    }
    if (!enabled) _remove_ir_board_temp_channels();
}

void MainWindow::_remove_ir_board_temp_channels()
{
    for (int id : run_->channels().ids_of(ChannelKind::BoardTemperature)) run_->channels().remove(id);
    // Called once after the whole loop, so the plot lays itself out for the final set of channels
    // and not after each removal.
    live_plot_->reader_layout_changed();
}

}  // namespace vorin
