/*
 * Writes the live run's channels to CSV files on worker threads while sampling goes on. Both kinds
 * of save first copy the channels into a snapshot, and the worker is given only that copy. Each
 * kind has its own task pointer, which doubles as the sign that such a save is under way. Saving
 * all channels also shows progress, can be cancelled, writes a description beside the file and may
 * mark the journal as saved; saving one channel does none of this.
 */
#include "app/run_saving.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

#include "app/preferences.h"
#include "common/csv.h"
#include "common/csv_file.h"
#include "recording/all_channels_export.h"
#include "recording/run_description.h"
#include "recording/run_journal.h"
#include "run/run.h"
#include "widgets/progress_relay.h"
#include "widgets/prompter.h"

namespace vorin {

namespace {

// Controllers of saved copies: the run is over for them, nothing is fetched.
struct SnapshotHost : ChannelHost {
    double global_start_time() const override { return 0; }
    QDateTime global_start_datetime() const override { return {}; }
    double now() const override { return 0; }
    void fetch_calibration(int, const QString&) override {}
};

using Snapshot = std::vector<std::unique_ptr<ChannelController>>;

// Each channel with data as it is now: name, current tag and log (stored chunks shared).
std::shared_ptr<Snapshot> snapshot_of(const std::vector<const ChannelController*>& channels)
{
    // Every copy is constructed with this host, so it has to outlive them all, including those a
    // worker still holds. It has no state, so two saves can share it.
    static SnapshotHost host;
    auto copies = std::make_shared<Snapshot>();
    for (const ChannelController* c : channels) {
        // Leaving out empty channels lets an empty snapshot mean that there is nothing to save,
        // and keeps them out of the channel count reported at the end.
        if (c->logged_data().empty()) continue;
        auto copy = std::make_unique<ChannelController>(c->channel_id(), host);
        copy->set_channel_name(c->channel_name());
        copy->restore_current_tag(c->current_tag_id());
        copy->logged_data() = c->logged_data().snapshot();
        copies->push_back(std::move(copy));
    }
    return copies;
}

}  // namespace

RunSaving::RunSaving(Context context) : QObject(context.window), context_(std::move(context))
{
    connect(context_.cancel, &QPushButton::clicked, this, [this] {
        // Only asks the task to stop. saving_ stays set until the finish callback has come, which
        // hides the bar and reports the result.
        if (saving_) saving_->cancel();
    });
}

RunSaving::~RunSaving() = default;

void RunSaving::save_all_channels_to_folder()
{
    // Checked before the dialog, so the user does not pick a file only to be refused.
    // save_all_channels_to checks again, because another save may have started while the dialog
    // was open.
    if (saving_) {
        say(EventKind::Status, QStringLiteral("A save is still running."));
        return;
    }
    const QString proposed = QDir(context_.preferences.start_folder(FolderUse::Save))
                                 .filePath(all_channels_default_filename(context_.run.global_start_datetime()));
    context_.prompter->save_file(context_.window, QStringLiteral("Save All Channels Data"), proposed, QStringLiteral("CSV Files (*.csv)"),
                                 [this](const QString& path, const QString&) { save_all_channels_to(path); });
}

void RunSaving::save_all_channels_to(const QString& path)
{
    if (path.isEmpty() || saving_) return;
    // Taken after the dialog: samples kept arriving. Later ones are not in this file.
    const std::shared_ptr<Snapshot> copies = snapshot_of(context_.run.channels().controllers());
    if (copies->empty()) {
        say(EventKind::Status, QStringLiteral("No data to save."));
        return;
    }
    context_.preferences.note_folder(FolderUse::Save, path);
    // Noted in the same call as the snapshot, with no return to the event loop between them, so
    // the count belongs to the copied data. Without a journal it is 0.
    const std::size_t journal_samples = context_.journal() ? context_.journal()->samples_noted() : 0;
    // Shared rather than captured by value, because the worker completes it and a lambda's own
    // captures are const.
    auto description = std::make_shared<RunDescription>(context_.describe());
    // Read now, so the note given after the save speaks of the data copied, not of what the run
    // has become by then.
    const QString unreceived = context_.unreceived();
    context_.progress->setValue(0);
    context_.progress->show();
    context_.cancel->show();
    saving_ = std::make_unique<Task<SaveAllOutcome>>(
        this,
        [bar = QPointer<QProgressBar>(context_.progress), copies, path, description](const std::atomic<bool>& cancelled) {
            std::vector<const ChannelController*> channels;
            // The writer takes plain pointers; the captured snapshot keeps the channels behind
            // them alive.
            for (const auto& c : *copies) channels.push_back(c.get());
            const auto report = progress_relay(bar, cancelled);
            SaveAllOutcome done;
            done.result = _write_all_channels_csv(path, channels, [&](std::size_t row, std::size_t rows) {
                // The share written so far: row 250 of 1000 gives 0.25. The lower bound of 1
                // avoids dividing by zero when there are no rows.
                return report(double(row) / double(std::max<std::size_t>(rows, 1)));
            });
            // The run's description beside the file; the file stands without it, so its failure is
            // said but does not undo the save.
            if (done.result.ok) {
                // The logs are described from the same copies as the CSV, so the two files agree
                // even though the live run has moved on.
                describe_logs(*description, channels);
                done.description_error =
                    csv::write_file_atomically(run_description_path(path), run_description_json(*description)).reason();
            }
            for (const auto& c : *copies) c->logged_data().release_stored();  // a long run's file pages may go
            return done;
        },
        [this, path, count = static_cast<int>(copies->size()), journal_samples, unreceived](const SaveAllOutcome& done) {
            _save_finished(path, count, done.result.ok, done.result.error, journal_samples, done.description_error);
            if (done.result.ok && !unreceived.isEmpty())
                say(EventKind::Status, QFileInfo(path).fileName() + QStringLiteral(": ") + unreceived);
        });
}

void RunSaving::_save_finished(const QString& path, int channels, bool ok, const QString& error, std::size_t journal_samples,
                               const QString& description_error)
{
    saving_.reset();
    context_.progress->hide();
    context_.cancel->hide();
    // The journal is marked only when nothing arrived after the snapshot: as with a sample
    // after a save, a later one makes the run unsaved.
    if (ok && context_.journal() && context_.journal()->samples_noted() == journal_samples) context_.journal()->mark_saved();
    // A missing description is reported as an error, yet the journal may already be marked,
    // because the data itself was written. A cancelled save arrives as the error text "cancelled"
    // and is told apart before the general case, so the user's own cancel is not shown as a
    // failure.
    if (ok && !description_error.isEmpty())
        say(EventKind::Error, QStringLiteral("Saved data from %1 channel(s) to ").arg(channels) + path +
                                  QStringLiteral("; the run description beside it was not written: ") + description_error);
    else if (ok) say(EventKind::User, QStringLiteral("Saved data from %1 channel(s) to ").arg(channels) + path);
    else if (error == QLatin1String("cancelled"))
        say(EventKind::Status, QStringLiteral("Save cancelled; an existing file of that name is unchanged."));
    else say(EventKind::Error, QStringLiteral("Error saving data: ") + error);
}

void RunSaving::save_channel_data_dialog(int channel_id)
{
    const ChannelController* channel = context_.run.channels().controller(channel_id);
    if (!channel) return;
    if (channel->logged_data().empty()) {
        say(EventKind::Status, QStringLiteral("Ch %1: No data to save.").arg(channel_id));
        return;
    }
    const QString proposed = QDir(context_.preferences.start_folder(FolderUse::Save)).filePath(channel->_generate_default_filename());
    context_.prompter->save_file(context_.window, QStringLiteral("Save Channel Data"), proposed, QStringLiteral("CSV Files (*.csv)"),
                                 [this, channel_id](const QString& path, const QString&) {
                                     // The channel may have gone while the dialog was open.
                                     const ChannelController* chosen = context_.run.channels().controller(channel_id);
                                     if (path.isEmpty() || !chosen) return;
                                     save_channel_to(*chosen, path);
                                 });
}

// A day's channel is tens of megabytes: written from a snapshot on a thread of its own, the
// window goes on meanwhile.
void RunSaving::save_channel_to(const ChannelController& channel, const QString& path)
{
    // Separate from saving_: one channel can be saved while all channels are being written, but
    // not two single channels at once.
    if (channel_saving_) {
        say(EventKind::Status, QStringLiteral("A save is still running."));
        return;
    }
    // Copied before the task starts, so the worker does not depend on the channel reference after
    // this call returns.
    const std::shared_ptr<Snapshot> copy = snapshot_of({&channel});
    // The cancel flag is left unnamed: this write does not look at it, and the Cancel button acts
    // on saving_ alone.
    channel_saving_ = std::make_unique<Task<Outcome>>(
        this, [copy, path](const std::atomic<bool>&) { return copy->front()->_write_data_to_csv(path); },
        [this, path](const Outcome& written) {
            channel_saving_.reset();
            // The folder is remembered only after a successful write, whereas saving all channels
            // notes it before writing.
            if (written) context_.preferences.note_folder(FolderUse::Save, path);
            say(written ? EventKind::Status : EventKind::Error, written.text());
        });
}

}  // namespace vorin
