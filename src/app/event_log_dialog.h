// The event log's window (Tools ▸ Event Log…): every entry with its time and kind, a filter by
// kind, and "Save Log…". Not modal: it fills as the run goes on.
#pragma once

#include <memory>
#include <optional>

#include <QDialog>

#include "app/event_log.h"

class QComboBox;
class QPlainTextEdit;

namespace vorin {

class Prompter;

class EventLogDialog : public QDialog {
    Q_OBJECT
public:
    EventLogDialog(const EventLog& log, std::shared_ptr<Prompter> prompter, QWidget* parent = nullptr);

    // The kind shown, or every kind.
    void set_filter(std::optional<EventKind> kind);
    QString shown_text() const;
    void save_log();

signals:
    void status_message(const QString& text);

private:
    void show_all_entries();
    void show_entry(const LoggedEvent& event);

    const EventLog& log_;
    std::shared_ptr<Prompter> prompter_;
    QComboBox* filter_ = nullptr;
    QPlainTextEdit* text_ = nullptr;
    std::optional<EventKind> kind_;
};

}  // namespace vorin
