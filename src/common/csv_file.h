// Writes a CSV file in large blocks: the caller appends text to buffer() and calls
// flush_if_full() now and then; every failure (open, write, full disk) is kept as the
// system's description and reported by finish(). The text goes to a temporary file beside
// the target, which replaces the target only once every byte is on the disk: a failure, a
// crash or a kill part-way leaves the old file as it was. A device (/dev/null) is written
// directly: it cannot be replaced. A named pipe or a socket is refused: it cannot take a file
// complete or not at all, and a pipe nobody reads would hold the writer for ever.
#pragma once

#include "common/outcome.h"

#include <memory>
#include <string>

#include <QFileDevice>
#include <QString>

namespace vorin::csv {

class FileWriter {
public:
    explicit FileWriter(const QString& path);
    bool ok() const { return error_.isEmpty(); }
    std::string& buffer() { return buffer_; }
    void flush_if_full()
    {
        if (buffer_.size() >= BLOCK_BYTES) flush();
    }
    // Writes what is left, syncs and puts the file in place; true when every byte reached it.
    bool finish();
    const QString& error() const { return error_; }

private:
    static constexpr std::size_t BLOCK_BYTES = std::size_t{1} << 20;
    void flush();
    std::unique_ptr<QFileDevice> file_;
    bool replaces_ = false;  // written beside the target, then renamed onto it
    std::string buffer_;
    QString error_;
};

// Writes `bytes` to `path` the same way (temporary file, sync, rename); a failure has the
// system's reason.
Outcome write_file_atomically(const QString& path, const QByteArray& bytes);

}  // namespace vorin::csv
