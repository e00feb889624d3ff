// The broker dialogs' "Browse…" for a CA certificate file. Publishing itself is
// PublishingControl's (publishing_control.h).
#include "app/main_window.h"
#include "widgets/prompter.h"

namespace vorin {

std::function<void(std::function<void(const QString&)>)> MainWindow::ca_file_chooser(std::function<QWidget*()> parent)
{
    return [this, parent = std::move(parent)](std::function<void(const QString&)> chosen) {
        services_.prompter->open_file(parent(), QStringLiteral("CA Certificates"), downloads_folder(),
                                      QStringLiteral("Certificates (*.pem *.crt *.cer);;All Files (*)"), std::move(chosen));
    };
}

}  // namespace vorin
