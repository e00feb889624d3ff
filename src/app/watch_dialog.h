// Tools ▸ Watch Remote Reader…: a broker and prefix, the readers published there with their
// state (online or offline, reader type, wells, run start, from what the broker keeps for each),
// and "Watch" to see the chosen one's run in a read-only window. Not modal.
#pragma once

#include <memory>

#include <QDialog>

#include "app/broker_fields.h"

class QLabel;
class QPushButton;
class QTreeWidget;

namespace vorin {

class ReaderDirectory;

class WatchDialog : public QDialog {
    Q_OBJECT
public:
    WatchDialog(BrokerFields::CaFileChooser choose_ca_file, QString environment_password, QWidget* parent = nullptr);
    ~WatchDialog() override;

    // Fills the fields and lists the readers there at once (--watch without a reader).
    void list_readers_of(const publishing::ClientSettings& settings);
    // The readers listed now, by id.
    QStringList listed_readers() const;

signals:
    void watch_requested(const publishing::ClientSettings& settings, const QString& reader);

private:
    void list_clicked();
    void start_listing(const publishing::ClientSettings& settings);
    void show_readers();
    void watch_clicked();

    BrokerFields* fields_ = nullptr;
    QPushButton* list_ = nullptr;
    QPushButton* watch_ = nullptr;
    QTreeWidget* readers_ = nullptr;
    QLabel* state_ = nullptr;
    std::unique_ptr<publishing::ClientSettings> listing_;
    std::unique_ptr<ReaderDirectory> directory_;
};

}  // namespace vorin
