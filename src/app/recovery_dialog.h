// The offer, at start-up, to recover runs that were never saved: one row per run (when it
// started, how long it lasted, how many channels), and for the chosen run "Save As…" (the
// all-channels CSV), "Discard" (asked once more) or "Later" (kept for the next start).
#pragma once

#include <memory>

#include <QDialog>
#include <QListWidget>
#include <QPushButton>

#include "widgets/prompter.h"

namespace vorin {

class RecoveryDialog : public QDialog {
    Q_OBJECT
public:
    RecoveryDialog(const QStringList& journals, std::shared_ptr<Prompter> prompter, QString save_folder, QWidget* parent = nullptr);

    // One line per run, as listed.
    static QString describe(const QString& journal_path);

    QListWidget* runs;
    QPushButton* save_button;
    QPushButton* discard_button;
    QPushButton* later_button;

private:
    void save_selected();
    void discard_selected();
    QString selected() const;
    void remove_selected();

    std::shared_ptr<Prompter> prompter_;
    QString save_folder_;
};

}  // namespace vorin
