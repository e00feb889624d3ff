// The update check: silent once after start, or asked for from the menus (then every outcome
// is said). A check under way lives until its thread has ended; `shut_down` ends them all.
#pragma once

#include <memory>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include "app/event_kind.h"

class QWidget;

namespace vorin {

class Prompter;
class UpdateChecker;

class UpdateChecks : public QObject {
    Q_OBJECT
public:
    struct Where {
        QUrl version_file;   // the published version
        QUrl download_page;  // opened on "Download"
        int timeout_ms = 5000;
    };
    UpdateChecks(Where where, std::shared_ptr<Prompter> prompter, QWidget* window);
    ~UpdateChecks() override;

    void _check_for_updates();
    void _check_for_updates_manual();
    bool update_check_running() const { return !_update_checker.isNull(); }
    // Every check under way is stopped and waited for (the window closes).
    void shut_down();

signals:
    void said(const vorin::Report& report);

private:
    UpdateChecker* make_update_checker();
    void _on_update_available(const QString& remote_version);
    void _on_no_update_manual();
    void _on_update_check_failed(const QString& error);

    Where where_;
    std::shared_ptr<Prompter> prompter_;
    QWidget* window_;
    QPointer<UpdateChecker> _update_checker;
    QPointer<UpdateChecker> _manual_update_checker;
    QList<QPointer<UpdateChecker>> update_checkers_;
};

}  // namespace vorin
