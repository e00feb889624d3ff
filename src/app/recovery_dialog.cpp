/*
 * Lists journals of unsaved runs and lets the user save one as CSV, discard it or leave it. The
 * constructor fills the list with placeholder rows and starts a task that summarises the journals
 * one by one and hands each result back to its row. A save runs in a second task, recovering_,
 * which also serves as the busy flag; its result comes back through recovered(). Rows are found by
 * journal path rather than by index, because they can disappear while a task or a question is
 * pending. Removing the last row accepts the dialog.
 */
#include "recovery_dialog.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include "common/background_task.h"
#include "recording/all_channels_export.h"
#include "recording/journal_reader.h"
#include "widgets/progress_relay.h"

namespace vorin {
namespace {

// Shows at most two units and drops the rest: 3725 s gives h = 1, m = 2, s = 5 and reads "1 h 2
// min", while 125.9 s reads "2 min 5 s". Negative durations count as 0.
QString duration_text(double seconds)
{
    const auto total = static_cast<long long>(std::max(0.0, seconds));
    const long long h = total / 3600, m = total % 3600 / 60, s = total % 60;
    if (h > 0) return QStringLiteral("%1 h %2 min").arg(h).arg(m);
    if (m > 0) return QStringLiteral("%1 min %2 s").arg(m).arg(s);
    return QStringLiteral("%1 s").arg(s);
}

// Holds the run's start, next to the journal path in Qt::UserRole. It is set when the row's
// summary arrives; until then reading it gives an invalid QDateTime.
constexpr int START_ROLE = Qt::UserRole + 1;

// What a worker found out about one journal, for the GUI thread.
struct Summary {
    // Left empty when offer is false, since the row is then removed and not relabelled.
    QString text;
    QDateTime start;
    bool offer = true;  // false: saved, or no sample at all
};

// Runs on the worker thread, so it touches no widget and returns plain values. The cancelled flag
// is passed on through the progress callback, which returns false to stop the reading.
Summary summarise(const QString& path, const std::atomic<bool>& cancelled)
{
    const JournalRead read = summarise_journal(path, [&](double) { return !cancelled; });
    if (is_empty_run(read)) {
        discard_journal(path);  // killed before its first sample: nothing to offer
        return {{}, {}, false};
    }
    // The saved mark counts only when the read succeeded. A journal that cannot be read is still
    // offered, with the error as its text, so the user learns of it and can discard it.
    if (read.ok && read.content.saved) return {{}, {}, false};
    return {RecoveryDialog::describe(read), read.content.start, true};
}

}  // namespace

// Includes rows that still show "Reading …" because their summary has not arrived.
int RecoveryDialog::run_count() const { return runs_->count(); }

QString RecoveryDialog::run_text(int row) const
{
    // item() returns null for a row outside the list, which gives an empty string here.
    const QListWidgetItem* item = runs_->item(row);
    return item ? item->text() : QString();
}

QString RecoveryDialog::describe(const JournalRead& read)
{
    if (!read.ok)
        return QDir::toNativeSeparators(read.content.path) + QStringLiteral(" — cannot be read: ") + read.error;
    const JournalContent& c = read.content;
    // A run without samples is given a length of 0 whatever last_time holds. For a start at
    // 10:00:00 and a last sample at 75.5 s, the text says "1 min 15 s", and an unfinished or torn
    // journal adds "stopped at 10:01:15".
    QString text = QStringLiteral("Run started %1, lasted %2, %3 channel(s), %4 sample(s)")
                       .arg(c.start.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), duration_text(c.samples ? c.last_time : 0.0))
                       .arg(c.channel_count())
                       .arg(c.samples);
    // Not ended by the program (a crash, a power cut, a journal that stopped on a full disk):
    // the run may have gone on after the journal's last sample.
    if (!c.finished || c.torn)
        text += QStringLiteral(" — incomplete: stopped at ") +
                c.start.addMSecs(static_cast<qint64>(c.last_time * 1000.0)).toString(QStringLiteral("HH:mm:ss"));
    if (const QString loss = describe_damage(c); !loss.isEmpty()) text += QStringLiteral(" — damaged: ") + loss;
    return text;
}

// Returns the full path in folder. If run.csv exists it tries run-recovered.csv, then
// run-recovered-2.csv, run-recovered-3.csv and so on. The name is only checked, not reserved, so
// another program could still take it before the save.
QString RecoveryDialog::unused_file_name(const QString& folder, const QString& wanted)
{
    const QDir dir(folder);
    if (!QFileInfo::exists(dir.filePath(wanted))) return dir.filePath(wanted);
    // completeBaseName() cuts at the last dot only, so "a.b.csv" keeps "a.b" as its base.
    const QString base = QFileInfo(wanted).completeBaseName(), suffix = QFileInfo(wanted).suffix();
    for (int n = 1;; ++n) {
        const QString name = base + (n == 1 ? QStringLiteral("-recovered") : QStringLiteral("-recovered-%1").arg(n)) +
                             QStringLiteral(".") + suffix;
        if (!QFileInfo::exists(dir.filePath(name))) return dir.filePath(name);
    }
}

RecoveryDialog::RecoveryDialog(const QStringList& journals, std::shared_ptr<Prompter> prompter, QString save_folder, QWidget* parent)
    : QDialog(parent), prompter_(std::move(prompter)), save_folder_(std::move(save_folder))
{
    setWindowTitle(QStringLiteral("Recover Unsaved Runs"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("These runs ended without being saved. Save them now, discard them, "
                                                "or decide later (they are offered again at the next start)."),
                                 this));
    runs_ = new QListWidget(this);
    runs_->setObjectName(QStringLiteral("runs"));
    for (const QString& path : journals) {
        auto* row = new QListWidgetItem(QStringLiteral("Reading ") + QFileInfo(path).fileName() + QStringLiteral("…"), runs_);
        // The path is the row's key: row_of() and selected() both read it from here.
        row->setData(Qt::UserRole, path);
    }
    runs_->setCurrentRow(0);
    layout->addWidget(runs_);
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("progress"));
    progress_->setRange(0, 1000);
    progress_->hide();
    layout->addWidget(progress_);
    auto* buttons = new QHBoxLayout();
    save_button = new QPushButton(QStringLiteral("Save As…"), this);
    save_button->setObjectName(QStringLiteral("save_button"));
    discard_button_ = new QPushButton(QStringLiteral("Discard"), this);
    discard_button_->setObjectName(QStringLiteral("discard_button"));
    cancel_button_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_button_->setObjectName(QStringLiteral("cancel_button"));
    cancel_button_->hide();
    later_button_ = new QPushButton(QStringLiteral("Later"), this);
    later_button_->setObjectName(QStringLiteral("later_button"));
    buttons->addWidget(save_button);
    buttons->addWidget(discard_button_);
    buttons->addWidget(cancel_button_);
    buttons->addStretch();
    buttons->addWidget(later_button_);
    layout->addLayout(buttons);
    connect(save_button, &QPushButton::clicked, this, &RecoveryDialog::save_selected);
    connect(discard_button_, &QPushButton::clicked, this, &RecoveryDialog::discard_selected);
    // Rejecting leaves the journals as they are, which is what lets them be offered again.
    connect(later_button_, &QPushButton::clicked, this, &QDialog::reject);
    // Only asks the task to stop. The buttons come back when the task ends and recovered() runs.
    connect(cancel_button_, &QPushButton::clicked, this, [this] {
        if (recovering_) recovering_->cancel();
    });
    resize(720, 300);
    // Started last, when the rows that the summaries will look for are in the list.
    describe_in_background(journals);
}

RecoveryDialog::~RecoveryDialog() = default;  // the tasks stop and are waited for

void RecoveryDialog::describe_in_background(const QStringList& journals)
{
    // The first function does the reading on the worker and touches the list only inside
    // hand_back. Those closures run later, so they copy the path and the summary.
    describing_ = std::make_unique<Task<bool>>(
        this,
        [this, journals](const std::atomic<bool>& cancelled, const HandBack& hand_back) {
            for (const QString& path : journals) {
                if (cancelled) return false;
                const Summary s = summarise(path, cancelled);
                // Checked again because a cancelled read may have stopped half way, and its
                // summary must not reach the list.
                if (cancelled) return false;
                hand_back([this, path, s] {
                    // The user may have discarded this run while it was being read; its row is
                    // then gone.
                    QListWidgetItem* row = row_of(path);
                    if (!row) return;
                    if (!s.offer) return remove_row(row);
                    row->setText(s.text);
                    row->setData(START_ROLE, s.start);
                });
            }
            return true;
        },
        [this](bool described) {
            // Sent only after a full pass; a cancelled one returns false and stays silent.
            if (described) emit runs_described();
        });
}

QListWidgetItem* RecoveryDialog::row_of(const QString& path) const
{
    for (int i = 0; i < runs_->count(); ++i)
        if (runs_->item(i)->data(Qt::UserRole).toString() == path) return runs_->item(i);
    return nullptr;
}

QString RecoveryDialog::selected() const
{
    const QListWidgetItem* row = runs_->currentItem();
    return row ? row->data(Qt::UserRole).toString() : QString();
}

void RecoveryDialog::remove_row(QListWidgetItem* row)
{
    // takeItem() takes the item off the list and hands over its ownership, so it has to be deleted
    // here. The pointer is invalid after this call.
    delete runs_->takeItem(runs_->row(row));
    if (runs_->count() == 0) accept();
}

// While a save runs, the list and the other buttons are disabled and Cancel and the progress bar
// take their place. The bar is set to 0 both ways, so the next save does not start with an old
// value.
void RecoveryDialog::set_busy(bool busy)
{
    for (QPushButton* b : {save_button, discard_button_, later_button_}) b->setEnabled(!busy);
    runs_->setEnabled(!busy);
    cancel_button_->setVisible(busy);
    progress_->setVisible(busy);
    progress_->setValue(0);
}

void RecoveryDialog::save_selected()
{
    const QString journal = selected();
    if (journal.isEmpty() || recovering_) return;
    // The run's own start names the file; an existing file of that name (a save of the same
    // run, perhaps more complete) is never proposed for replacing.
    const QDateTime start = runs_->currentItem()->data(START_ROLE).toDateTime();
    const QString proposed = unused_file_name(save_folder_, all_channels_default_filename(start));
    // The journal is copied into the callback, so the answer applies to the run chosen at the
    // click. The callback looks at recovering_ again because a save may have begun while the file
    // dialog was open.
    prompter_->save_file(this, QStringLiteral("Save Recovered Run"), proposed, QStringLiteral("CSV Files (*.csv)"),
                         [this, journal](const QString& path, const QString&) {
                             if (!path.isEmpty() && !recovering_) recover_to(journal, path);
                         });
}

void RecoveryDialog::recover_to(const QString& journal, const QString& path)
{
    set_busy(true);
    // The worker gets the bar as a QPointer, which becomes null if the widget is deleted.
    recovering_ = std::make_unique<Task<Recovered>>(
        this,
        [bar = QPointer<QProgressBar>(progress_), journal, path](const std::atomic<bool>& cancelled) {
            Recovery outcome = recover_to_csv(journal, path, progress_relay(bar, cancelled));
            // The journal is marked only after the CSV was written without error. After a failed
            // or cancelled save it stays unmarked and is offered again.
            const QString mark_error = outcome.error.isEmpty() ? mark_journal_saved(journal).reason() : QString();
            // "cancelled" is the fixed word that recovered() compares with. If Cancel comes too
            // late and the file was completed, there is no error to replace and the save counts as
            // a success.
            if (cancelled && !outcome.error.isEmpty()) outcome.error = QStringLiteral("cancelled");
            return Recovered{outcome, mark_error};
        },
        [this, journal, path](const Recovered& done) { recovered(journal, path, done.outcome, done.mark_error); });
}

// Ends a save on the window's side. After a cancel or an error the row stays, so the user can try
// again; after a written file it goes, even if a warning was shown. Cancelling shows no message,
// since the user asked for it.
void RecoveryDialog::recovered(const QString& journal, const QString& csv, const Recovery& outcome, const QString& mark_error)
{
    recovering_.reset();
    set_busy(false);
    emit recovery_ended();
    const QString& error = outcome.error;
    if (error == QLatin1String("cancelled")) return;
    if (!error.isEmpty()) {
        prompter_->message(this, Prompter::Icon::Critical, QStringLiteral("Recovery Error"),
                           QStringLiteral("Could not save the recovered run:\n") + error);
        return;
    }
    // One warning at most is shown, and a failed mark comes before damage: if both happened, the
    // loss text is not displayed.
    if (!mark_error.isEmpty())
        prompter_->message(this, Prompter::Icon::Warning, QStringLiteral("Recovery Error"),
                           QStringLiteral("The run was saved to ") + QDir::toNativeSeparators(csv) +
                               QStringLiteral(", but its journal could not be marked as saved, so it will be offered again:\n") +
                               mark_error);
    else if (!outcome.loss.isEmpty())
        prompter_->message(this, Prompter::Icon::Warning, QStringLiteral("Recovery Error"),
                           QStringLiteral("The run was saved to ") + QDir::toNativeSeparators(csv) +
                               QStringLiteral(" with every record that could be read, but its journal was damaged: ") + outcome.loss);
    if (QListWidgetItem* row = row_of(journal)) remove_row(row);
}

void RecoveryDialog::discard_selected()
{
    const QString journal = selected();
    if (journal.isEmpty()) return;
    // Reject is the default answer, so the run is kept unless the user picks Discard.
    // currentItem() is not null here, because selected() returned a path.
    prompter_->question(
        this, QStringLiteral("Discard Run"),
        QStringLiteral("Discard this run for good? Its data cannot be recovered afterwards.\n\n") + runs_->currentItem()->text(),
        QStringLiteral("Discard"), QStringLiteral("Keep"), false, Prompter::Default::Reject, [this, journal](bool discard) {
            if (discard) discard_run(journal);
        });
}

void RecoveryDialog::discard_run(const QString& journal)
{
    // A save of the run may have taken it off the list while the question was open.
    QListWidgetItem* row = row_of(journal);
    if (!row) return;
    // The journal is deleted before its row. If that fails, the row stays and the run can still be
    // saved or discarded again.
    const QString error = discard_journal(journal);
    if (!error.isEmpty()) {
        prompter_->message(this, Prompter::Icon::Critical, QStringLiteral("Recovery Error"),
                           QStringLiteral("Could not discard the run:\n") + error);
        return;
    }
    remove_row(row);
}

}  // namespace vorin
