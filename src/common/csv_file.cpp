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
    if (ok() && !buffer_.empty()) {
        const auto size = static_cast<qint64>(buffer_.size());
        if (file_.write(buffer_.data(), size) != size) error_ = file_.errorString();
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
