/*
 * Asks for a block temperature, opens a dialog for tuning temperature control, switches
 * board-temperature readings on and off, and starts firmware updates. Questions and file choices
 * go through the prompter, whose answers arrive in callbacks, so flags and the link are looked at
 * again when an answer comes. Commands go out through context_.reader, and status lines are
 * reported with say(), which emits said. The reader's limits come from the run's peltier_config
 * and are read when a prompt or dialog is built.
 */
#include "app/reader_tools.h"

#include <QDialog>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/channel_sidebar.h"
#include "app/live_plot.h"
#include "app/recovery_dialog.h"
#include "common/csv.h"
#include "device/commands.h"
#include "device/ota_updater.h"
#include "run/channel_table.h"
#include "run/run.h"
#include "widgets/ota_dialogs.h"
#include "widgets/prompter.h"
#include "widgets/reader_map_widget.h"

namespace vorin {

// The base class is initialised before the members, so context.window is read before context is
// moved into context_.
ReaderTools::ReaderTools(Context context) : QObject(context.window), context_(std::move(context)) {}

// Defined here because the header only forward-declares OtaUi, and the unique_ptr holding it needs
// the complete type to delete it.
ReaderTools::~ReaderTools() = default;

void ReaderTools::shut_down()
{
    ota_ui_.reset();
    delete _ota_updater;
    _ota_updater = nullptr;
}

void ReaderTools::_show_block_temp_startup_dialog()
{
    // A reader that drops its link sends its configuration again on every reconnection: one
    // prompt at a time.
    if (block_prompt_open_) return;
    // The recovery offer is the user's first question: the prompt waits until it is closed.
    if (RecoveryDialog* offer = context_.recovery_offer(); offer && offer->isVisible()) {
        // The flag allows one connection to the offer at a time. Without it, each reconnection
        // while the offer is open would add another, and each would call this method again when
        // the offer closes.
        if (!block_prompt_deferred_) {
            block_prompt_deferred_ = true;
            // Queued, so the retry runs from the event loop after the offer has finished closing.
            // It goes through both checks above again.
            connect(
                offer, &QDialog::finished, this,
                [this] {
                    block_prompt_deferred_ = false;
                    _show_block_temp_startup_dialog();
                },
                Qt::QueuedConnection);
        }
        return;
    }
    block_prompt_open_ = true;
    // std::clamp needs low <= high, and the configured limits may be the wrong way round. With
    // temp_min 10 and temp_max 0, high becomes 10 and the range shrinks to 10–10. The prompt
    // starts at the map's target moved into the range: a target of 25 with limits 30–60 starts at
    // 30.
    const double low = context_.run.reader().peltier_config.temp_min,
                 high = std::max(context_.run.reader().peltier_config.temp_min, context_.run.reader().peltier_config.temp_max);
    context_.prompter->block_temperature(
        context_.window, low, high, std::clamp(context_.sidebar.reader_map().thermostat_target(), low, high),
        [this](std::optional<double> chosen) {
            // Cleared before the answer is looked at, so a dismissed prompt also lets the next
            // connection ask again.
            block_prompt_open_ = false;
            if (!chosen) return;
            context_.sidebar.reader_map().set_temp_state(true, *chosen);
            context_.reader.send(commands::settemp(*chosen));
            say(EventKind::Status, QStringLiteral("Block temperature set to %1°C").arg(csv::format_fixed(*chosen, 1)));
        });
}

// Shared by the debug dialog's buttons. That dialog can stay open after the link has gone, so the
// link is checked at each click, not when the dialog is built.
void ReaderTools::send_tool_command(const QString& command)
{
    if (!context_.reader.running()) {
        say(EventKind::Status, QStringLiteral("No device connected"));
        return;
    }
    context_.reader.send(command);
    say(EventKind::Status, QStringLiteral("Sent: ") + command);
}

void ReaderTools::_show_temp_debug_tools()
{
    // A dialog that was closed but not yet deleted is still pointed to but no longer visible, so a
    // new one is built in that case.
    if (_temp_debug_dialog && _temp_debug_dialog->isVisible()) {
        _temp_debug_dialog->raise();
        return;
    }
    auto* dialog = new QDialog(context_.window);
    // Closing deletes the dialog, which sets the QPointer _temp_debug_dialog back to null.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Temperature Debug Tools"));
    dialog->setMinimumWidth(360);
    auto* layout = new QVBoxLayout(dialog);

    auto* limits = new QGroupBox(QStringLiteral("Temperature & PWM Limits"), dialog);
    auto* grid = new QGridLayout(limits);
    // Adds one limit as label, box and "Set" button. The helper captures by reference because it
    // is used only while this method runs; the click handler outlives the method and so copies the
    // box pointer and the field.
    auto add_row = [&](int row, const QString& label, QAbstractSpinBox* box, commands::LimitField field) {
        grid->addWidget(new QLabel(label, limits), row, 0);
        grid->addWidget(box, row, 1);
        auto* set = new QPushButton(QStringLiteral("Set"), limits);
        set->setObjectName(commands::limit_field_name(field));
        grid->addWidget(set, row, 2);
        connect(set, &QPushButton::clicked, dialog, [this, box, field] {
            // The box may be a QSpinBox or a QDoubleSpinBox, and their base class has no value().
            // Both have a "value" property, which converts to double.
            const double value = box->property("value").toDouble();
            // setconfig() may return no command for a value; then nothing is sent and nothing is
            // said.
            if (const auto command = commands::setconfig(field, value)) send_tool_command(*command);
        });
    };
    // setValue() keeps to the range and one decimal, so a configured 25.37 is shown as 25.4, and
    // 250 in a box that ends at 200 is shown as 200.0.
    auto decimal = [&](double low, double high, double value) {
        auto* box = new QDoubleSpinBox(limits);
        box->setRange(low, high);
        box->setDecimals(1);
        box->setValue(value);
        return box;
    };
    // Takes the parent as an argument because it serves two groups: the duty limits and the manual
    // duty.
    auto whole = [&](int value, QWidget* parent) {
        auto* box = new QSpinBox(parent);
        box->setRange(-255, 255);
        box->setValue(value);
        return box;
    };
    // The boxes are filled once, from the configuration held when the dialog opens. Nothing here
    // refreshes them while it stays open.
    add_row(0, QStringLiteral("Min Temperature (°C)"), decimal(-50.0, 100.0, context_.run.reader().peltier_config.temp_min),
            commands::LimitField::TempMin);
    add_row(1, QStringLiteral("Max Temperature (°C)"), decimal(-50.0, 200.0, context_.run.reader().peltier_config.temp_max),
            commands::LimitField::TempMax);
    add_row(2, QStringLiteral("Min Duty Cycle (PWM)"), whole(context_.run.reader().peltier_config.pwm_min, limits),
            commands::LimitField::PwmMin);
    add_row(3, QStringLiteral("Max Duty Cycle (PWM)"), whole(context_.run.reader().peltier_config.pwm_max, limits),
            commands::LimitField::PwmMax);
    layout->addWidget(limits);

    auto* manual = new QGroupBox(QStringLiteral("Manual Duty Cycle"), dialog);
    auto* manual_row = new QHBoxLayout(manual);
    auto* duty = whole(0, manual);
    duty->setObjectName(QStringLiteral("duty"));
    auto* send = new QPushButton(QStringLiteral("Send"), manual);
    manual_row->addWidget(new QLabel(QStringLiteral("Duty:"), manual));
    manual_row->addWidget(duty);
    manual_row->addWidget(send);
    // The dialog is the context object, so the connection ends with it and the handler cannot run
    // with a deleted duty box.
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

void ReaderTools::_toggle_ir_sensor_temps(bool enabled)
{
    // The run is told even with no reader connected; only the command and the status line need a
    // running one.
    context_.run.keep_board_temperatures(enabled);
    if (context_.reader.running()) {
        context_.reader.send(commands::irsensortmp(enabled));
        say(EventKind::Status, enabled ? QStringLiteral("IR sensor temps enabled") : QStringLiteral("IR sensor temps disabled"));
    }
    if (!enabled) _remove_ir_board_temp_channels();
}

void ReaderTools::_remove_ir_board_temp_channels()
{
    for (int id : context_.run.channels().ids_of(ChannelKind::BoardTemperature)) context_.run.channels().remove(id);
    // Called once after the loop, so the plot is laid out again for the whole removal, not for
    // each channel.
    context_.plot.reader_layout_changed();
}

void ReaderTools::_on_update_firmware()
{
    if (!firmware_link_ready()) return;
    context_.prompter->open_file(context_.window, QStringLiteral("Select Firmware Image"), context_.firmware_folder,
                                 QStringLiteral("Firmware Images (*.bin);;All Files (*)"), [this](const QString& path) {
                                     // An empty path means that no file was chosen.
                                     if (!path.isEmpty()) update_firmware_from(path);
                                 });
}

bool ReaderTools::firmware_link_ready()
{
    if (context_.reader.running()) return true;
    context_.prompter->message(context_.window, Prompter::Icon::Warning, QStringLiteral("No Device Connected"),
                               QStringLiteral("Please connect a device (Bluetooth or USB) before updating firmware."));
    return false;
}

void ReaderTools::update_firmware_from(const QString& path)
{
    if (!firmware_link_ready()) return;  // the link may have gone while the file was chosen
    // Made at the first update and kept for later ones. The callback turns the box kinds into
    // prompter icons, with Critical for whatever is neither Information nor Warning.
    if (!ota_ui_)
        ota_ui_ = std::make_unique<WidgetOtaUi>(context_.window, [this](WidgetOtaUi::Box box, const QString& title, const QString& text) {
            const auto icon = box == WidgetOtaUi::Box::Information ? Prompter::Icon::Information
                              : box == WidgetOtaUi::Box::Warning   ? Prompter::Icon::Warning
                                                                   : Prompter::Icon::Critical;
            context_.prompter->message(context_.window, icon, title, text);
        });
    if (_ota_updater) _ota_updater->deleteLater();
    // link() is asked at each update, so the updater gets the link in use at that moment and not
    // one remembered from construction.
    _ota_updater = new OTAUpdater(this, context_.link(), *ota_ui_, [this](const QString& s) { say(EventKind::Status, s); });
    _ota_updater->update_firmware(path);
}

}  // namespace vorin
