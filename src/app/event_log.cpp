/*
 * Keeps a bounded queue of timestamped events and passes reports on. A report is first stored
 * through add, which emits added, and then goes out whole as reported, so listeners of reported
 * find its entry already in the queue. Saving writes the queue in the line format the dialog
 * shows.
 */
#include "app/event_log.h"

#include <algorithm>

#include "common/csv_file.h"

namespace vorin {

QString kind_text(EventKind kind)
{
    switch (kind) {
    case EventKind::Status: return QStringLiteral("Status");
    case EventKind::Device: return QStringLiteral("Device");
    case EventKind::Error: return QStringLiteral("Error");
    case EventKind::Connection: return QStringLiteral("Connection");
    case EventKind::Calibration: return QStringLiteral("Calibration");
    case EventKind::User: return QStringLiteral("User action");
    }
    return QString();
}

EventLog::EventLog(std::shared_ptr<Clock> clock, std::size_t capacity, QObject* parent)
    : QObject(parent), clock_(std::move(clock)), capacity_(std::max<std::size_t>(capacity, 1))
{
}

void EventLog::add(EventKind kind, const QString& text)
{
    LoggedEvent event{clock_->now_local(), kind, text.left(LONGEST_TEXT)};
    // Room is made before the push, so the size stays within capacity_, which the constructor
    // holds at 1 or more: with 3, the fourth event removes the first and dropped_ becomes 1.
    if (entries_.size() >= capacity_) {
        entries_.pop_front();
        ++dropped_;
    }
    entries_.push_back(event);
    emit added(entries_.back());
}

void EventLog::report(const Report& report)
{
    if (report.reach != Reach::Console) add(report.kind, report.text);
    emit reported(report);
}

QString EventLog::line(const LoggedEvent& event)
{
    // Newlines become " / " so that an entry stays on one line.
    return event.when.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) + QStringLiteral("  ") + kind_text(event.kind).leftJustified(12) +
           QLatin1Char(' ') + QString(event.text).replace(QLatin1Char('\n'), QStringLiteral(" / "));
}

Outcome EventLog::save(const QString& path) const
{
    QByteArray text;
    if (dropped_ > 0) text += QByteArray::number(qulonglong(dropped_)) + " older entries were dropped to keep the log bounded.\n";
    for (const LoggedEvent& event : entries_) text += line(event).toUtf8() + '\n';
    return csv::write_file_atomically(path, text);
}

}  // namespace vorin
