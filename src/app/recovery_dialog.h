// The offer, at start-up, to recover runs that were never saved: one row per run (when it
// started, how long it lasted, how many channels), and for the chosen run "Save As…" (the
// all-channels CSV), "Discard" (asked once more) or "Later" (kept for the next start).
// Nothing here reads a journal on the window's thread: rows are filled in by a worker as
// each run is summarised, and a recovery runs on a worker with progress and Cancel.
#pragma once

#include <memory>

#include <QDialog>

#include "recording/journal_reader.h"
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>

#include "common/task.h"
#include "widgets/prompter.h"

namespace vorin {

struct JournalRead;

class RecoveryDialog : public QDialog {
    Q_OBJECT
public:
    RecoveryDialog(const QStringList& journals, std::shared_ptr<Prompter> prompter, QString save_folder, QWidget* parent = nullptr);
    ~RecoveryDialog() override;

    // One line per run, as listed.
    static QString describe(const JournalRead& read);
    // A file name in `folder` for the run's CSV that no existing file has.
    static QString unused_file_name(const QString& folder, const QString& wanted);

    int run_count() const;
    QString run_text(int row) const;

signals:
    void runs_described();  // every row filled in (or dropped)
    void recovery_ended();  // a Save As… finished, failed or was cancelled

private:
    void describe_in_background(const QStringList& journals);
    QListWidget* runs_;
    QPushButton* save_button;
    QPushButton* discard_button_;
    QPushButton* later_button_;
    QPushButton* cancel_button_;
    QProgressBar* progress_;
    void take_summary(const QString& path, const JournalRead& read);
    void save_selected();
    void recover_to(const QString& journal, const QString& path);
    void discard_selected();
    void discard_run(const QString& journal);
    // `loss`: what damage inside the journal cost (empty when every record was read).
    void recovered(const QString& journal, const QString& csv, const Recovery& outcome, const QString& mark_error);
    void set_busy(bool busy);
    QListWidgetItem* row_of(const QString& path) const;
    QString selected() const;
    void remove_row(QListWidgetItem* row);

    std::shared_ptr<Prompter> prompter_;
    QString save_folder_;
    struct Recovered {
        Recovery outcome;
        QString mark_error;  // the journal could not be marked as saved
    };
    std::unique_ptr<Task<bool>> describing_;  // true: every run described
    std::unique_ptr<Task<Recovered>> recovering_;
};

}  // namespace vorin
