// Writes a CSV file in large blocks: the caller appends text to buffer() and calls
// flush_if_full() now and then; every failure (open, write, full disk) is kept as the
// system's description and reported by finish().
#pragma once

#include <string>

#include <QFile>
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
    // Writes what is left and closes the file; true when every byte reached the file.
    bool finish();
    const QString& error() const { return error_; }

private:
    static constexpr std::size_t BLOCK_BYTES = std::size_t{1} << 20;
    void flush();
    QFile file_;
    std::string buffer_;
    QString error_;
};

}  // namespace vorin::csv
