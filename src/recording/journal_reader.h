// Reading a run journal back: its summary (for the recovery offer) or the whole run replayed
// into channel logs, written out as the all-channels CSV the export writes.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QDateTime>
#include <QString>
#include <QStringList>

#include "channels/channel_controller.h"
#include "common/outcome.h"

namespace vorin {

// Where records of a journal were lost: the run times around them.
struct JournalDamage {
    bool at_start = false;          // before the first record read
    std::size_t records = 0;        // how many (a record read but not whole counts as one)
    double after = 0;               // run time of the last sample read before it (s)
    std::optional<double> before;   // run time of the first sample read after it (s)
};

struct JournalContent {
    QString path;
    double start_epoch = 0;
    QDateTime start;
    bool saved = false;     // an all-channels save covered every sample
    bool finished = false;  // the run ended normally
    bool torn = false;      // a last record cut short by the end of the file was dropped
    std::uint32_t version = 0;  // of the format the records were read in
    // Unreadable stretches (and records whose entries do not read): each is skipped and the
    // records after it are kept.
    std::size_t damaged_stretches = 0;
    qint64 damaged_bytes = 0;
    bool header_damaged = false;    // the records were found behind a damaged header
    std::size_t lost_records = 0;   // sequence numbers missing between the records read
    // Where records were lost: only the first MAX_DAMAGE_LISTED are listed.
    std::vector<JournalDamage> damage;
    static constexpr std::size_t MAX_DAMAGE_LISTED = 16;
    bool start_lost = false;        // no record read holds the run's start
    std::vector<int> names_lost;    // channels whose name may have been in a lost record
    // Repairs that lose nothing: a record found twice is read once, one out of its place is
    // put back in it.
    std::size_t repeated_records = 0;
    std::size_t reordered_records = 0;
    std::uint32_t next_sequence = 0;  // of a record appended after the last one
    bool damaged() const { return damaged_stretches > 0 || lost_records > 0 || header_damaged; }
    std::size_t samples = 0;
    qint64 good_end = 0;    // bytes up to the end of the last good record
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

// Told how far a long job has come (0..1); returning false stops it.
using Progress = std::function<bool(double fraction)>;

// `replay`: also rebuild every channel's log (otherwise only counts and times). With a
// `store`, the replayed logs keep their full chunks there instead of in memory.
JournalRead read_journal(const QString& path, bool replay, std::shared_ptr<ChunkStore> store = nullptr,
                         const Progress& progress = {});
// The same reading over a journal's bytes in memory (the path is left empty).
JournalRead read_journal_bytes(QByteArrayView bytes, bool replay);

// A journal's summary beside it ("….vjournal.summary"): what the recovery offer shows, without
// reading the journal. It holds only while the journal keeps the size the summary names.
QString summary_path(const QString& journal_path);
bool write_journal_summary(const JournalContent& content);
// The summary file's text, and what it says read back (nothing when it is damaged, foreign, of
// a journal of another size than `journal_size`, or claims no sample).
QByteArray journal_summary_text(const JournalContent& content);
std::optional<JournalContent> read_journal_summary_text(QByteArrayView text, qint64 journal_size);
// The journal's summary: from its summary file when that still holds, else read in full
// (and the summary file written for the next time).
JournalRead summarise_journal(const QString& path, const Progress& progress = {});

// Journals in `folder` of runs never saved whose program is gone (a live run's journal is
// locked), oldest first. Journals of runs that never got a sample are removed on the way.
QStringList unsaved_journals(const QString& folder);
// Moves the journals of ended runs (with their summaries) from `old_folder` into `folder`.
void adopt_journals(const QString& old_folder, const QString& folder);

// Journals in `folder` the recovery offer may list, oldest first: not locked by a live program
// and not known from their summary to be saved (those known to hold no sample are removed).
// Reads no journal in full; what a journal without a summary holds is for the offer to find.
QStringList recovery_candidates(const QString& folder);
// Removes journals of saved runs older than `days`; nothing else is ever removed.
void prune_saved_journals(const QString& folder, int days = 7);
// Notes in a journal of an ended run that its run has been saved (then pruned after days);
// a torn end is cut off first, so the note is read. An empty text on success, else why not.
Outcome mark_journal_saved(const QString& path);
// Removes a journal the user chose to discard. An empty text on success, else why not.
QString discard_journal(const QString& path);

// What was lost to damage inside a journal, for the user ("2 damaged stretch(es) (4096
// bytes) skipped; samples lost between 10.2 s and 11.3 s"); empty when nothing was.
QString describe_damage(const JournalContent& content);
// What was put right without a loss ("1 repeated record(s) read once"); empty when nothing.
QString describe_repairs(const JournalContent& content);

struct Recovery {
    QString error;    // empty: written
    QString loss;     // empty: every record was read (see describe_damage)
    QString repairs;  // see describe_repairs
};

// Writes the run of a journal as the all-channels CSV, with memory bounded whatever the
// journal's size (full chunks go to an unnamed file beside the output). `error` names the file
// at fault; `loss` says what damage inside the journal cost. `progress` may cancel.
Recovery recover_to_csv(const QString& journal_path, const QString& csv_path, const Progress& progress = {});

// A journal that provably holds no sample: nothing after its header, or only records that all
// read back whole without a sample among them. A damaged journal is never taken for one.
bool is_empty_run(const JournalRead& read);

// The journals this program is writing now: the look through the folder never touches their
// lock (the writer takes it on its own thread and must not find it held by that look).
void set_journal_live(const QString& path, bool live);
bool journal_is_live(const QString& path);

// True when both names lead to one file (same device and inode).
bool same_file(const QString& a, const QString& b);

}  // namespace vorin
