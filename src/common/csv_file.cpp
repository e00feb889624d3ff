#include "csv_file.h"

namespace vorin::csv {

FileWriter::FileWriter(const QString& path) : file_(path)
{
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        error_ = file_.errorString();
    buffer_.reserve(BLOCK_BYTES + 4096);
}

void FileWriter::flush()
{
    // A disk that fills up part-way first takes a short write; writing the rest then fails
    // with the system's own reason (no space left), which is what the user needs to read.
    qint64 written = 0;
    const auto size = static_cast<qint64>(buffer_.size());
    while (ok() && written < size) {
        const qint64 n = file_.write(buffer_.data() + written, size - written);
        if (n <= 0) error_ = file_.errorString();
        else written += n;
    }
    buffer_.clear();
}

bool FileWriter::finish()
{
    flush();
    if (file_.isOpen()) {
        file_.close();
        if (ok() && file_.error() != QFileDevice::NoError) error_ = file_.errorString();
    }
    return ok();
}

}  // namespace vorin::csv
