// The window's run: a reader's rows go into it; the views follow what it says.
#include "app/channel_sidebar.h"
#include "app/live_plot.h"
#include "app/live_publisher.h"
#include "app/main_window.h"
#include "app/publishing_control.h"
#include "channels/calibration_service.h"
#include "run/derived_traces.h"
#include "widgets/channel_list_item.h"

namespace vorin {

// Feeds readings into the run and connects the run's announcements to the journal, the publisher,
// the calibration service, the sidebar and the plot. The views are not touched when a reading
// comes in; they change only through these connections.
void MainWindow::process_data(int channel_id, int ms_offset, double period, const QString& tag_id,
                              std::optional<double> received_at)
{
    run_->ingest(RunSample::reading(channel_id, ms_offset, period, tag_id, received_at));
}

void MainWindow::setup_run()
{
    run_->set_default_colours(first_colour);
    connect(run_.get(), &Run::started_run, this, [this] {
        start_journal();
        publishing_->reader_changed();  // the run's start goes into the configuration
    });
    // A sample that was not stored still shows that data is arriving, so it turns on the live mark
    // that check_unresponsive_channels() turns off, but asks for no redraw.
    run_->listen_to_samples([this](int id, bool stored) {
        live_plot_->set_receiving(true);
        if (stored) live_plot_->mark_dirty(id, kind_of_channel(id) == ChannelKind::BlockReference);
    });
    connect(run_.get(), &Run::calibration_wanted, calibrations_, &CalibrationService::fetch_calibration);
    connect(&run_->channels(), &ChannelTable::added, this, &MainWindow::on_channel_added);
    connect(&run_->derived(), &DerivedTraces::rows_added, live_plot_, [this](int id) { live_plot_->mark_dirty(id); });
}

}  // namespace vorin
