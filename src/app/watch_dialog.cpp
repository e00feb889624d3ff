/*
 * Lets the user ask a broker for its readers and pick one to watch. Each request to list, from the
 * button or from the caller, replaces the directory object, whose change signal then rebuilds the
 * table. Picking a reader emits its id with the settings of that listing; opening the watch is
 * left to the receiver of the signal. Nothing can be watched before a listing was started.
 */
#include "app/watch_dialog.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "run/remote_watch.h"

namespace vorin {

using namespace publishing;

namespace {

// No description gives an empty cell, a description without a valid start gives "no run", so the
// two stay distinct.
QString run_start_text(const std::optional<ReaderDescription>& d)
{
    if (!d) return {};
    if (!d->run_start.isValid()) return QStringLiteral("no run");
    return d->run_start.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

}  // namespace

WatchDialog::WatchDialog(BrokerFields::CaFileChooser choose_ca_file, QString environment_password, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Watch Remote Reader"));
    setObjectName(QStringLiteral("watch_dialog"));
    setMinimumWidth(560);
    fields_ = new BrokerFields(std::move(choose_ca_file), std::move(environment_password), this);
    list_ = named_widget(new QPushButton(QStringLiteral("List Readers"), this), "watch_list");
    readers_ = named_widget(new QTreeWidget(this), "remote_readers");
    readers_->setHeaderLabels({QStringLiteral("Reader"), QStringLiteral("State"), QStringLiteral("Type"), QStringLiteral("Wells"),
                               QStringLiteral("Run start")});
    readers_->setRootIsDecorated(false);
    readers_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    state_ = named_widget(new QLabel(this), "watch_state");
    state_->setWordWrap(true);
    watch_ = named_widget(new QPushButton(QStringLiteral("Watch"), this), "watch_start");
    watch_->setEnabled(false);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->addButton(watch_, QDialogButtonBox::AcceptRole);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(fields_);
    layout->addWidget(list_);
    layout->addWidget(readers_, 1);
    layout->addWidget(state_);
    layout->addWidget(buttons);
    // Close has the reject role and ends here. Nothing is connected to the accepted signal, so
    // Watch leaves the dialog open.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    connect(list_, &QPushButton::clicked, this, &WatchDialog::list_clicked);
    connect(watch_, &QPushButton::clicked, this, &WatchDialog::watch_clicked);
    connect(readers_, &QTreeWidget::itemSelectionChanged, this, [this] { watch_->setEnabled(!readers_->selectedItems().isEmpty()); });
    connect(readers_, &QTreeWidget::itemDoubleClicked, this, &WatchDialog::watch_clicked);
}

// Defined here because the header only forward-declares ReaderDirectory, and its unique_ptr needs
// the full type to delete it.
WatchDialog::~WatchDialog() = default;

void WatchDialog::list_readers_of(const ClientSettings& settings)
{
    fields_->show_settings(settings);
    start_listing(settings);
}

void WatchDialog::list_clicked()
{
    // Fields that yield no settings start nothing, and the earlier listing stays.
    if (const auto s = fields_->settings()) start_listing(*s);
}

void WatchDialog::start_listing(const ClientSettings& settings)
{
    // Kept apart from the fields, so edits made after listing do not change the settings
    // watch_clicked sends.
    listing_ = std::make_unique<ClientSettings>(settings);
    // Assigning destroys the previous directory and its connection, so a late answer from it
    // cannot refill the table.
    directory_ = std::make_unique<ReaderDirectory>(settings);
    connect(directory_.get(), &ReaderDirectory::changed, this, &WatchDialog::show_readers);
    readers_->clear();
    state_->setText(QStringLiteral("Asking the broker which readers it knows…"));
}

void WatchDialog::show_readers()
{
    // Copied before clear() deletes the items, so the selection can be restored by id.
    const QString selected = readers_->currentItem() ? readers_->currentItem()->text(0) : QString();
    readers_->clear();
    for (const auto& [id, reader] : directory_->readers()) {
        const auto& d = reader.configuration;
        // Three states: no value yet is "unknown", which must be tested before the value is read.
        const QString state = !reader.online ? QStringLiteral("unknown") : *reader.online ? QStringLiteral("online") : QStringLiteral("offline");
        auto* item = new QTreeWidgetItem(readers_, {id, state, d ? d->reader_type : QString(), d ? QString::number(d->wells) : QString(),
                                                    run_start_text(d)});
        if (id == selected) readers_->setCurrentItem(item);
    }
    // On the first fill, or when the remembered reader is gone, the first row is chosen.
    if (!readers_->currentItem() && readers_->topLevelItemCount() > 0) readers_->setCurrentItem(readers_->topLevelItem(0));
    state_->setText(QString::number(directory_->readers().size()) + QStringLiteral(" reader(s) on the broker."));
}

QStringList WatchDialog::listed_readers() const
{
    QStringList ids;
    for (int i = 0; i < readers_->topLevelItemCount(); ++i) ids << readers_->topLevelItem(i)->text(0);
    return ids;
}

void WatchDialog::watch_clicked()
{
    const QTreeWidgetItem* item = readers_->currentItem();
    // The table may be empty, and listing_ is null until the first listing.
    if (!item || !listing_) return;
    emit watch_requested(*listing_, item->text(0));
}

}  // namespace vorin
