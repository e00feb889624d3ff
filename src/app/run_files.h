// Runs on the disk, beside the live one: Tools ▸ Open Run… (a saved run or journal in a
// read-only window of its own) and the offer to recover runs of earlier sessions that were
// never saved (the folder looked through on a worker; the offer opens without blocking the
// window as soon as it knows of a run to list).
#pragma once

#include <functional>
#include <memory>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include "app/event_kind.h"
#include "common/task.h"

class QWidget;

namespace vorin {

class Preferences;
class Prompter;
class RecoveryDialog;
class RunJournal;
class RunViewer;

class RunFiles : public QObject {
    Q_OBJECT
public:
    struct Context {
        std::shared_ptr<Prompter> prompter;
        Preferences& preferences;
        QString recovery_folder;               // empty: no journals, nothing offered
        QString downloads_folder;              // where the offer's saves start
        QWidget* window;                       // the dialogs' parent
        std::function<RunJournal*()> journal;  // the live run's: never offered
        std::function<bool()> closing;         // the window is closing: nothing opens
    };
    explicit RunFiles(Context context);
    ~RunFiles() override;

    void choose_run_to_open();
    RunViewer* open_run(const QString& path);
    const QList<QPointer<RunViewer>>& run_viewers() const { return run_viewers_; }
    void offer_recovery();
    RecoveryDialog* recovery_offer() const;  // while it is open (tests, pictures)
    // The window closes: opened runs go with it, a scan under way is stopped and waited for.
    void close_viewers();
    void shut_down() { recovery_scan_.reset(); }

signals:
    void recovery_scan_done(int offered);  // how many runs the offer lists (0: none shown)
    void said(const vorin::Report& report);

private:
    void show_recovery_offer(const QStringList& journals);

    Context context_;
    std::unique_ptr<Task<QStringList>> recovery_scan_;
    QPointer<RecoveryDialog> recovery_offer_;
    QList<QPointer<RunViewer>> run_viewers_;
};

}  // namespace vorin
