// Saving the run: Save All (every channel into one CSV with the run's description beside it)
// and one channel's CSV, each written on a worker from a snapshot of the logs while the run
// goes on; Save All's progress and Cancel in the status bar. What it has to say leaves
// through `said`, which the window reports.
#pragma once

#include <functional>
#include <memory>

#include <QObject>

#include "app/event_kind.h"
#include "common/outcome.h"
#include "common/task.h"
#include "recording/all_channels_export.h"

class QProgressBar;
class QPushButton;
class QWidget;

namespace vorin {

class ChannelController;
class Preferences;
class Prompter;
class Run;
class RunJournal;
struct RunDescription;

class RunSaving : public QObject {
    Q_OBJECT
public:
    struct Context {
        Run& run;
        Preferences& preferences;
        std::shared_ptr<Prompter> prompter;
        QWidget* window;                           // the dialogs' parent
        QProgressBar* progress;                    // Save All's, in the status bar
        QPushButton* cancel;                       // beside it
        std::function<RunJournal*()> journal;      // the run's, marked saved after a whole save
        std::function<RunDescription()> describe;  // what goes beside the CSV
        std::function<QString()> unreceived;       // what a late watcher's save says it lacks
    };
    explicit RunSaving(Context context);
    ~RunSaving() override;

    void save_all_channels_to_folder();
    // Saves every channel to `path` on a worker (the answer of the Save All dialog).
    void save_all_channels_to(const QString& path);
    void save_channel_data_dialog(int channel_id);
    void save_channel_to(const ChannelController& channel, const QString& path);

signals:
    void said(const vorin::Report& report);

private:
    void _save_finished(const QString& path, int channels, bool ok, const QString& error, std::size_t journal_samples,
                        const QString& description_error = {});
    void say(EventKind kind, const QString& text) { emit said({kind, text, Reach::StatusBar}); }

    Context context_;
    struct SaveAllOutcome {
        ExportResult result;
        QString description_error;  // the description beside the file could not be written
    };
    // Save All runs on a worker over a snapshot of the logs; the live run goes on meanwhile.
    std::unique_ptr<Task<SaveAllOutcome>> saving_;
    std::unique_ptr<Task<Outcome>> channel_saving_;  // one channel's CSV (save_channel_to)
};

}  // namespace vorin
