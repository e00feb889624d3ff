// The firmware update entry.
#include <QDir>
#include <QTimer>

#include "app/main_window.h"
#include "app/reader_connection.h"
#include "widgets/ota_dialogs.h"

namespace vorin {

// Takes a firmware update from the menu entry to the updater: check for a running reader, ask for
// an image file, check again, then start. The file dialog answers through a callback, and an empty
// path, as from a cancelled choice, ends the matter there. The updater reports its progress
// through the event log.
void MainWindow::_on_update_firmware()
{
    if (!firmware_link_ready()) return;
    services_.prompter->open_file(this, QStringLiteral("Select Firmware Image"), downloads_folder(),
                                  QStringLiteral("Firmware Images (*.bin);;All Files (*)"), [this](const QString& path) {
                                      if (!path.isEmpty()) update_firmware_from(path);
                                  });
}

bool MainWindow::firmware_link_ready()
{
    if (reader_running()) return true;
    services_.prompter->message(this, Prompter::Icon::Warning, QStringLiteral("No Device Connected"),
                                QStringLiteral("Please connect a device (Bluetooth or USB) before updating firmware."));
    return false;
}

void MainWindow::update_firmware_from(const QString& path)
{
    if (!firmware_link_ready()) return;  // the link may have gone while the file was chosen
    // Made at the first update and kept for later ones, since each updater holds a reference to
    // it.
    if (!ota_ui_)
        ota_ui_ = std::make_unique<WidgetOtaUi>(this, [this](WidgetOtaUi::Box box, const QString& title, const QString& text) {
            const auto icon = box == WidgetOtaUi::Box::Information ? Prompter::Icon::Information
                              : box == WidgetOtaUi::Box::Warning   ? Prompter::Icon::Warning
                                                                   : Prompter::Icon::Critical;
            services_.prompter->message(this, icon, title, text);
        });
    // Each update gets a new updater, because it is given the link that is current now.
    // deleteLater() leaves the old one in place until control is back in the event loop.
    if (_ota_updater) _ota_updater->deleteLater();
    _ota_updater = new OTAUpdater(this, connection_->link(), *ota_ui_, [this](const QString& s) { report(EventKind::Status, s); });
    _ota_updater->update_firmware(path);
}

}  // namespace vorin
