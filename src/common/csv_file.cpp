#include "csv_file.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace vorin::csv {
namespace {

QString sync_error(QFileDevice& file)
{
    // QSaveFile renames without syncing: a power cut could leave the new name on empty blocks.
    if (::fsync(file.handle()) == 0 || errno == EINVAL) return {};  // EINVAL: a device or pipe
    return QString::fromLocal8Bit(std::strerror(errno));
}

bool is_special(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() && !info.isFile() && !info.isDir();
}

// A named pipe waits for a reader without end, and neither it nor a socket can take a file
// complete or not at all.
bool is_pipe_or_socket(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

}  // namespace

FileWriter::FileWriter(const QString& path) : replaces_(!is_special(path))
{
    if (is_pipe_or_socket(path)) {
        error_ = QStringLiteral("it is a pipe or a socket, not a file");
        file_ = std::make_unique<QFile>();
        return;
    }
    if (replaces_) file_ = std::make_unique<QSaveFile>(path);
    else file_ = std::make_unique<QFile>(path);
    if (!file_->open(QIODevice::WriteOnly | QIODevice::Unbuffered)) error_ = file_->errorString();
}

void FileWriter::flush()
{
    // A disk that fills up part-way first takes a short write; writing the rest then fails
    // with the system's own reason (no space left), which is what the user needs to read.
    qint64 written = 0;
    const auto size = static_cast<qint64>(buffer_.size());
    while (ok() && written < size) {
        const qint64 n = file_->write(buffer_.data() + written, size - written);
        if (n <= 0) error_ = file_->errorString();
        else written += n;
    }
    buffer_.clear();
}

bool FileWriter::finish()
{
    flush();
    if (!file_->isOpen()) return ok();
    if (ok()) error_ = sync_error(*file_);
    if (!replaces_) {
        file_->close();
        if (ok() && file_->error() != QFileDevice::NoError) error_ = file_->errorString();
        return ok();
    }
    auto& save = static_cast<QSaveFile&>(*file_);
    if (!ok()) {
        save.cancelWriting();
        save.commit();  // removes the temporary file; the target is untouched
        return false;
    }
    if (!save.commit()) error_ = save.errorString();
    return ok();
}

Outcome write_file_atomically(const QString& path, const QByteArray& bytes)
{
    FileWriter writer(path);
    writer.buffer().assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    return writer.finish() ? Outcome::done() : Outcome::failed(writer.error());
}

}  // namespace vorin::csv
