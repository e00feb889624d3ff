/*
 * Ties a run to its recovery journal for as long as the journal lasts. start() creates the
 * journal, hooks up its failure report, opens the chunk file and registers the journal as a log
 * listener; attach() then equips each channel, and finish() undoes it all in reverse dependency. A
 * null journal_ means nothing is being journaled, and the other methods test it.
 */
#include "run/journal_keeper.h"

#include <QFileInfo>

#include "recording/chunk_file.h"
#include "recording/run_journal.h"
#include "run/run.h"

namespace vorin {

JournalKeeper::JournalKeeper(Run& run, QString folder, QObject* parent) : QObject(parent), run_(run), folder_(std::move(folder))
{
    // Connected for the keeper's whole life, so this also fires while no journal runs; attach()
    // then returns at once.
    connect(&run_.channels(), &ChannelTable::added, this, &JournalKeeper::attach);
}

JournalKeeper::~JournalKeeper() { finish(); }

Outcome JournalKeeper::start()
{
    finish();
    if (folder_.isEmpty()) return Outcome::failed(QStringLiteral("no folder for journals"));
    Result<std::unique_ptr<RunJournal>> made = RunJournal::start(folder_, run_.global_start_time(), run_.global_start_datetime());
    if (!made) {
        emit unprotected(QStringLiteral("Recovery journal not written (") + made.reason() +
                         QStringLiteral("); the run goes on without it"));
        return Outcome::failed(made.reason());
    }
    journal_ = made.take();
    emit unprotected({});
    // Called on the journal's writer; the answer goes back to this thread.
    journal_->on_failure([this, path = journal_->path()](const QString& message) {
        // Looked up on the writer's thread at the moment of failure, with the path captured by
        // value so that journal_ is not touched from there. The queued call emits stopped first,
        // then either removed or unprotected.
        const bool gone = !QFileInfo::exists(path);
        QMetaObject::invokeMethod(
            this,
            [this, message, gone] {
                emit stopped(message);
                if (gone) emit removed(message);
                else
                    emit unprotected(QStringLiteral("Recovery journal stopped (") + message +
                                     QStringLiteral("); the run goes on without it"));
            },
            Qt::QueuedConnection);
    });
    Result<std::shared_ptr<ChunkFile>> chunks = ChunkFile::open(folder_);
    chunk_store_ = chunks.take();
    if (!chunk_store_)  // the run stays protected; its full chunks stay in memory instead
        emit chunks_in_memory(QStringLiteral("Chunk file not opened (") + chunks.reason() +
                              QStringLiteral("); full chunks stay in memory"));
    journal_->before_flush([this] {
        for (const auto& [id, record] : run_.channels()) journal_->note_current_tag(id, record.controller->current_tag_id());
    });
    run_.log_listeners().add(journal_.get());
    // Channels added before the journal existed sent their signal too early, so they are attached
    // here.
    for (int id : run_.channels().ids()) attach(id);
    return Outcome::done();
}

void JournalKeeper::attach(int channel_id)
{
    ChannelController* controller = run_.channel(channel_id);
    if (!journal_ || !controller) return;
    // Set before the derived check: a derived trace is not journaled, but its full chunks may
    // still go to the file.
    controller->logged_data().set_chunk_store(chunk_store_);
    // A derived trace's rows are computed from the journaled ones: nothing of it is journaled.
    if (kind_of_channel(channel_id) == ChannelKind::Derived) return;
    if (controller->channel_name()) journal_->named(channel_id, *controller->channel_name());
}

void JournalKeeper::finish()
{
    if (!journal_) return;
    // Unhooked first, so no log change reaches the journal while it is being finished and
    // destroyed.
    run_.log_listeners().remove(journal_.get());
    for (const auto& [id, record] : run_.channels())
        record.controller->logged_data().set_chunk_store(nullptr);  // chunks stored so far stay readable
    chunk_store_.reset();
    journal_->finish();
    journal_.reset();
}

}  // namespace vorin
