/*
 * Shows the log as text and keeps it current in two ways. Opening the dialog or changing the
 * filter rebuilds the whole text from the log's entries, while an event added later is appended
 * alone if it passes the filter. Both test kind_, which set_filter keeps in step with the combo
 * box. The log is held by reference, so it must outlive the dialog.
 */
#include "app/event_log_dialog.h"

#include <QComboBox>
#include <QDir>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>

#include "widgets/prompter.h"

namespace vorin {
namespace {

constexpr EventKind KINDS[] = {EventKind::Status,     EventKind::Device,      EventKind::Error,
                               EventKind::Connection, EventKind::Calibration, EventKind::User};

}  // namespace

EventLogDialog::EventLogDialog(const EventLog& log, std::shared_ptr<Prompter> prompter, QWidget* parent)
    : QDialog(parent), log_(log), prompter_(std::move(prompter))
{
    setWindowTitle(QStringLiteral("Event Log"));
    setObjectName(QStringLiteral("event_log_dialog"));
    resize(760, 480);
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout();
    row->addWidget(new QLabel(QStringLiteral("Show:"), this));
    filter_ = new QComboBox(this);
    filter_->setObjectName(QStringLiteral("event_filter"));
    filter_->addItem(QStringLiteral("All"));
    for (EventKind kind : KINDS) filter_->addItem(kind_text(kind), static_cast<int>(kind));
    row->addWidget(filter_);
    row->addStretch();
    auto* save = new QPushButton(QStringLiteral("Save Log…"), this);
    save->setObjectName(QStringLiteral("save_log_button"));
    row->addWidget(save);
    layout->addLayout(row);
    text_ = new QPlainTextEdit(this);
    text_->setObjectName(QStringLiteral("event_text"));
    text_->setReadOnly(true);
    // Once the view holds this many lines, an append removes the oldest from the top, matching the
    // log's default bound.
    text_->setMaximumBlockCount(static_cast<int>(EventLog::CAPACITY));
    text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    layout->addWidget(text_, 1);
    // Connected only after the items are in: the first addItem moves the index from -1 to 0, and
    // the slot would then run while text_ is still null. "All" carries no data, which toInt would
    // read as 0, the value of Status, so index 0 is turned into no filter before the data is read.
    connect(filter_, &QComboBox::currentIndexChanged, this, [this](int index) {
        set_filter(index <= 0 ? std::nullopt : std::optional<EventKind>(static_cast<EventKind>(filter_->itemData(index).toInt())));
    });
    connect(save, &QPushButton::clicked, this, &EventLogDialog::save_log);
    connect(&log_, &EventLog::added, this, &EventLogDialog::show_entry);
    show_all_entries();
}

void EventLogDialog::set_filter(std::optional<EventKind> kind)
{
    kind_ = kind;
    // "All" sits at 0 and the kinds follow it, so Device, stored as 1, is found at index 2.
    const int index = kind ? filter_->findData(static_cast<int>(*kind)) : 0;
    if (filter_->currentIndex() != index) filter_->setCurrentIndex(index);  // comes back here once
    show_all_entries();
}

void EventLogDialog::show_all_entries()
{
    QStringList lines;
    for (const LoggedEvent& event : log_.entries())
        if (!kind_ || event.kind == *kind_) lines << EventLog::line(event);
    text_->setPlainText(lines.join(QLatin1Char('\n')));
    text_->moveCursor(QTextCursor::End);
}

void EventLogDialog::show_entry(const LoggedEvent& event)
{
    // Appending leaves the scroll position alone when the user has scrolled up to read older
    // lines.
    if (!kind_ || event.kind == *kind_) text_->appendPlainText(EventLog::line(event));
}

QString EventLogDialog::shown_text() const { return text_->toPlainText(); }

void EventLogDialog::save_log()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    prompter_->save_file(this, QStringLiteral("Save Event Log"), QDir(folder).filePath(QStringLiteral("event-log.txt")),
                         QStringLiteral("Text Files (*.txt)"), [this](const QString& path, const QString&) {
                             // An empty path means no file was chosen: nothing is written and no
                             // status is sent.
                             if (path.isEmpty()) return;
                             const Outcome saved = log_.save(path);
                             emit status_message(saved ? QStringLiteral("Event log saved to ") + path
                                                       : QStringLiteral("Could not save the event log: ") + saved.reason());
                         });
}

}  // namespace vorin
