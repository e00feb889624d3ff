// The reader's tools: the block-temperature prompt after a reader with a thermostat attaches,
// Tools ▸ Temperature Debug Tools…, Tools ▸ IR Sensor Temps and Tools ▸ Update Firmware….
// Each speaks to the reader through ReaderCommands; what it did leaves through `said`.
#pragma once

#include <functional>
#include <memory>

#include <QDialog>
#include <QObject>
#include <QPointer>

#include "app/channel_actions.h"
#include "app/event_kind.h"

class QWidget;

namespace vorin {

class ChannelSidebar;
class LivePlot;
class OTAUpdater;
class OtaUi;
class Prompter;
class ReaderLink;
class RecoveryDialog;
class Run;

class ReaderTools : public QObject {
    Q_OBJECT
public:
    struct Context : ReaderControls {
        std::function<ReaderLink*()> link;                // the firmware goes over it
        std::function<RecoveryDialog*()> recovery_offer;  // the user's first question, while open
        QString firmware_folder;                          // where choosing an image starts
    };
    explicit ReaderTools(Context context);
    ~ReaderTools() override;

    void _show_block_temp_startup_dialog();
    void _show_temp_debug_tools();
    QDialog* temp_debug_dialog() const { return _temp_debug_dialog.data(); }
    void _toggle_ir_sensor_temps(bool enabled);
    void _on_update_firmware();
    OTAUpdater* firmware_update() const { return _ota_updater; }
    // The window closes: an update under way is cancelled (and says so) while the window stands.
    void shut_down();

signals:
    void said(const vorin::Report& report);

private:
    void say(EventKind kind, const QString& text, Reach reach = Reach::StatusBar) { emit said({kind, text, reach}); }
    void send_tool_command(const QString& command);
    void _remove_ir_board_temp_channels();
    bool firmware_link_ready();  // says so when no reader is connected
    void update_firmware_from(const QString& path);

    Context context_;
    bool block_prompt_open_ = false;
    bool block_prompt_deferred_ = false;  // waiting for the recovery offer to close
    QPointer<QDialog> _temp_debug_dialog;
    OTAUpdater* _ota_updater = nullptr;
    std::unique_ptr<OtaUi> ota_ui_;
};

}  // namespace vorin
