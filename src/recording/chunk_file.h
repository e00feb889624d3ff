// Where a live run's full log chunks go: a file in the recovery folder that nobody else sees
// (it is unlinked at once and vanishes with the program, crash or not), each chunk written
// once and mapped read-only, or filled in place in room reserved for it. The system keeps in memory only the chunks being read; the
// journal, not this file, is what recovery reads.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include <QString>

#include "channels/channel_log.h"
#include "common/result.h"

namespace vorin {

class ChunkFile : public ChunkStore {
public:
    // Failed, with the reason, when the folder cannot hold the file.
    static Result<std::shared_ptr<ChunkFile>> open(const QString& folder);
    ~ChunkFile() override;

    std::shared_ptr<const void> store(const void* bytes, std::size_t size) override;
    void release(const void* bytes, std::size_t size) override;
    // A shared, writable mapping of new room in the file, its blocks allocated first (a full
    // disk gives nothing, never a fault on a later write).
    std::shared_ptr<void> reserve(std::size_t size) override;

private:
    explicit ChunkFile(int fd) : fd_(fd) {}
    // The offset of new room for `size` bytes at the file's end, and its length in whole pages.
    std::pair<std::uint64_t, std::size_t> take_room(std::size_t size);
    int fd_;
    std::mutex mutex_;
    std::uint64_t end_ = 0;
};

}  // namespace vorin
