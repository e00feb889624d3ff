// What happened during the run, with the wall-clock time: status messages, device comment and
// error lines, connection changes, calibration outcomes and the user's actions. Kept for the
// run within a bound (the oldest go first), shown by the event log dialog, saved as text.
#pragma once

#include <deque>
#include <memory>

#include <QDateTime>
#include <QObject>
#include <QString>

#include "app/event_kind.h"
#include "common/clock.h"
#include "common/outcome.h"

namespace vorin {


// "Status", "Device", "Error", "Connection", "Calibration", "User action".
QString kind_text(EventKind kind);

struct LoggedEvent {
    QDateTime when;
    EventKind kind;
    QString text;
};

class EventLog : public QObject {
    Q_OBJECT
public:
    static constexpr std::size_t CAPACITY = 20000;
    static constexpr int LONGEST_TEXT = 500;  // a device line beyond this is cut: 20,000 entries stay near 20 MB at worst

    explicit EventLog(std::shared_ptr<Clock> clock, std::size_t capacity = CAPACITY, QObject* parent = nullptr);

    void add(EventKind kind, const QString& text);
    // The one way a report enters: kept (unless only for the console), then to every listener.
    void report(const vorin::Report& report);
    const std::deque<LoggedEvent>& entries() const { return entries_; }
    std::size_t dropped() const { return dropped_; }
    // "2026-12-17 14:05:03  Device       # Heat pulse in well 1"
    static QString line(const LoggedEvent& event);
    // Writes every entry as text (complete or not at all).
    Outcome save(const QString& path) const;

signals:
    void added(const vorin::LoggedEvent& event);
    void reported(const vorin::Report& report);

private:
    std::shared_ptr<Clock> clock_;
    std::size_t capacity_;
    std::deque<LoggedEvent> entries_;
    std::size_t dropped_ = 0;
};

}  // namespace vorin
