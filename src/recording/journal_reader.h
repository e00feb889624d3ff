// Reading a run journal back: its summary (for the recovery offer) or the whole run replayed
// into channel logs, written out as the all-channels CSV the export writes.
#pragma once

#include <map>
#include <memory>

#include <QDateTime>
#include <QString>
#include <QStringList>

#include "channels/channel_controller.h"

namespace vorin {

struct JournalContent {
    QString path;
    double start_epoch = 0;
    QDateTime start;
    bool saved = false;     // an all-channels save covered every sample
    bool finished = false;  // the run ended normally
    bool torn = false;      // a damaged last record was dropped
    std::size_t samples = 0;
    double first_time = 0;  // s since the run start, over all channels
    double last_time = 0;
    std::map<int, std::unique_ptr<ChannelController>> channels;  // empty unless replayed
    std::size_t channel_count() const { return channel_ids.size(); }
    std::map<int, bool> channel_ids;  // channels holding samples at the end
};

struct JournalRead {
    bool ok = false;
    QString error;  // why the journal could not be read
    JournalContent content;
};

// `replay`: also rebuild every channel's log (otherwise only counts and times).
JournalRead read_journal(const QString& path, bool replay);

// Journals in `folder` of runs never saved whose program is gone (a live run's journal is
// locked), oldest first.
QStringList unsaved_journals(const QString& folder);
// Removes journals of saved runs older than `days`; nothing else is ever removed.
void prune_saved_journals(const QString& folder, int days = 7);
// Notes in a journal of an ended run that its run has been saved (then pruned after days).
bool mark_journal_saved(const QString& path);
// Removes a journal the user chose to discard.
bool discard_journal(const QString& path);

// Writes the run of a journal as the all-channels CSV. An empty text on success.
QString recover_to_csv(const QString& journal_path, const QString& csv_path);

}  // namespace vorin
