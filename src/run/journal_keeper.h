// The run's recovery journal as a listener of the run: started with the run, told of every
// logged change and of each channel as it comes, ended with the run. It never calls into a
// window: what goes wrong leaves as a signal.
#pragma once

#include <memory>

#include <QObject>
#include <QString>

#include "common/outcome.h"

namespace vorin {

class ChunkStore;
class Run;
class RunJournal;

class JournalKeeper : public QObject {
    Q_OBJECT
public:
    // `folder` empty: the run is kept in memory only.
    JournalKeeper(Run& run, QString folder, QObject* parent = nullptr);
    ~JournalKeeper() override;

    // A new journal for the run from its start (an earlier one is finished first); a failure
    // when it could not be made (`unprotected` says so too).
    Outcome start();
    void finish();
    RunJournal* journal() const { return journal_.get(); }

signals:
    // The journal stopped or could not be made; empty: the run is protected again.
    void unprotected(const QString& reason);
    // The journal's file was removed under the run (what it held is gone).
    void removed(const QString& reason);
    // The journal stopped (the writer's reason, whatever came of it).
    void stopped(const QString& reason);
    // Full log chunks stay in memory (their file could not be opened).
    void chunks_in_memory(const QString& reason);

private:
    void attach(int channel_id);

    Run& run_;
    QString folder_;
    std::unique_ptr<RunJournal> journal_;
    std::shared_ptr<ChunkStore> chunk_store_;  // full log chunks of the run, out of the heap
};

}  // namespace vorin
