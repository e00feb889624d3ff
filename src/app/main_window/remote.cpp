// The remote view's place in the window: what it disables, how the window lays out the
// reader it describes, and the windows the Watch dialog opens. The view itself is RemoteView's.
#include <QLabel>
#include <QPushButton>

#include "app/channel_actions.h"
#include "app/channel_sidebar.h"
#include "app/event_log.h"
#include "app/main_window.h"
#include "app/remote_view.h"
#include "publishing/payloads.h"

namespace vorin {

// Connects a RemoteView to this window and opens further windows that each watch one reader. The
// view gets references to the run, sidebar, plot and actions, which must therefore exist before
// setup, and reaches the rest of the window through callbacks. A broker and reader passed to the
// last callback come back as a new MainWindow.
void MainWindow::setup_remote_view()
{
    const QList<QWidget*> reader_controls = {rescan_button, clear_button, pause_button};
    auto* state_label = findChild<QLabel*>(QStringLiteral("remote_state"));
    remote_view_ =
        new RemoteView({*run_, *sidebar_, *live_plot_, *actions_, services_.clock, this, state_label, reader_controls, reader_actions_,
                        [this](const publishing::ReaderDescription& d) {
                            _reinitialize_channels();
                            // The channels are rebuilt for each description, but an empty or
                            // unchanged type skips the type switch.
                            if (!d.reader_type.isEmpty() && d.reader_type != run_->reader().reader_type)
                                _on_reader_type_changed(d.reader_type);
                        },
                        [this](int channel_id, const QColor& colour) { apply_well_colour(channel_id, colour); },
                        [this](std::function<QWidget*()> parent) { return ca_file_chooser(std::move(parent)); },
                        [this](const publishing::ClientSettings& broker, const QString& reader) { open_remote_window(broker, reader); }});
    connect(remote_view_, &RemoteView::said, event_log_, &EventLog::report);
}

void MainWindow::open_remote_window(const publishing::ClientSettings& broker, const QString& reader)
{
    // Edits go to a copy, so this window keeps its own publishing target, port and watch target.
    Services services = services_;
    services.publish_to.reset();
    services.fixed_port.reset();
    services.watch = Services::WatchTarget{broker, reader};
    auto* window = new MainWindow(services);
    // No pointer is kept here, so closing the window is what deletes it.
    window->setAttribute(Qt::WA_DeleteOnClose);
    remote_view_->add_window(window);
    window->show();
}

}  // namespace vorin
