#include "recovery_dialog.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "recording/all_channels_export.h"
#include "recording/journal_reader.h"

namespace vorin {
namespace {

QString duration_text(double seconds)
{
    const auto total = static_cast<long long>(std::max(0.0, seconds));
    const long long h = total / 3600, m = total % 3600 / 60, s = total % 60;
    if (h > 0) return QStringLiteral("%1 h %2 min").arg(h).arg(m);
    if (m > 0) return QStringLiteral("%1 min %2 s").arg(m).arg(s);
    return QStringLiteral("%1 s").arg(s);
}

}  // namespace

QString RecoveryDialog::describe(const QString& path)
{
    const JournalRead read = read_journal(path, false);
    if (!read.ok) return QStringLiteral("%1 — cannot be read: %2").arg(QDir::toNativeSeparators(path), read.error);
    const JournalContent& c = read.content;
    return QStringLiteral("Run started %1, lasted %2, %3 channel(s), %4 sample(s)")
        .arg(c.start.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), duration_text(c.samples ? c.last_time : 0.0))
        .arg(c.channel_count())
        .arg(c.samples);
}

RecoveryDialog::RecoveryDialog(const QStringList& journals, std::shared_ptr<Prompter> prompter, QString save_folder, QWidget* parent)
    : QDialog(parent), prompter_(std::move(prompter)), save_folder_(std::move(save_folder))
{
    setWindowTitle(QStringLiteral("Recover Unsaved Runs"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("These runs ended without being saved. Save them now, discard them, "
                                                "or decide later (they are offered again at the next start)."),
                                 this));
    runs = new QListWidget(this);
    for (const QString& path : journals) {
        auto* row = new QListWidgetItem(describe(path), runs);
        row->setData(Qt::UserRole, path);
    }
    runs->setCurrentRow(0);
    layout->addWidget(runs);
    auto* buttons = new QHBoxLayout();
    save_button = new QPushButton(QStringLiteral("Save As…"), this);
    discard_button = new QPushButton(QStringLiteral("Discard"), this);
    later_button = new QPushButton(QStringLiteral("Later"), this);
    buttons->addWidget(save_button);
    buttons->addWidget(discard_button);
    buttons->addStretch();
    buttons->addWidget(later_button);
    layout->addLayout(buttons);
    connect(save_button, &QPushButton::clicked, this, &RecoveryDialog::save_selected);
    connect(discard_button, &QPushButton::clicked, this, &RecoveryDialog::discard_selected);
    connect(later_button, &QPushButton::clicked, this, &QDialog::reject);
    resize(640, 300);
}

QString RecoveryDialog::selected() const
{
    const QListWidgetItem* row = runs->currentItem();
    return row ? row->data(Qt::UserRole).toString() : QString();
}

void RecoveryDialog::remove_selected()
{
    delete runs->takeItem(runs->currentRow());
    if (runs->count() == 0) accept();
}

void RecoveryDialog::save_selected()
{
    const QString journal = selected();
    if (journal.isEmpty()) return;
    const JournalRead summary = read_journal(journal, false);
    const QString name = all_channels_default_filename(summary.ok ? summary.content.start : QDateTime());
    const QString path = prompter_->save_file(this, QStringLiteral("Save Recovered Run"), QDir(save_folder_).filePath(name),
                                              QStringLiteral("CSV Files (*.csv)"));
    if (path.isEmpty()) return;
    const QString error = recover_to_csv(journal, path);
    if (!error.isEmpty()) {
        prompter_->message(this, Prompter::Icon::Critical, QStringLiteral("Recovery Error"),
                           QStringLiteral("Could not save the recovered run:\n") + error);
        return;
    }
    mark_journal_saved(journal);
    remove_selected();
}

void RecoveryDialog::discard_selected()
{
    const QString journal = selected();
    if (journal.isEmpty()) return;
    if (!prompter_->question(this, QStringLiteral("Discard Run"),
                             QStringLiteral("Discard this run for good? Its data cannot be recovered afterwards.\n\n") + runs->currentItem()->text(),
                             QStringLiteral("Discard"), QStringLiteral("Keep"), false, Prompter::Default::Reject))
        return;
    discard_journal(journal);
    remove_selected();
}

}  // namespace vorin
