// For targets whose path goes through files: the input written to a file of a temporary folder
// kept for the whole run, and a file read back whole.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "fuzz_support.h"

namespace vorin::fuzz {

// The run's folder: in memory where the system has a memory file system, so a write there
// never waits for a disk.
inline const QTemporaryDir& input_folder()
{
    static QTemporaryDir dir(QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QStringLiteral("/dev/shm/vorin-fuzz-XXXXXX")
                                                                                 : QDir::tempPath() + QStringLiteral("/vorin-fuzz-XXXXXX"));
    return dir;
}

inline QString write_input_file(const QString& name, const std::uint8_t* data, std::size_t size)
{
    const QString path = input_folder().filePath(name);
    // Written with the system's calls: a QFile would allocate its write buffer for every input.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(size == 0 || ::write(fd, data, size) == static_cast<ssize_t>(size));
    ::close(fd);
    return path;
}

// One file of the folder, kept open and rewritten for every input. Each input gets a time of
// change of its own (a millisecond later than the last), so a reader that takes a file of
// unchanged size and time as unchanged (the settings store does) reads every input.
class ReusedInputFile {
public:
    explicit ReusedInputFile(const QString& name) : path_(input_folder().filePath(name))
    {
        fd_ = ::open(QFile::encodeName(path_).constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        FUZZ_CHECK(fd_ >= 0);
    }
    ~ReusedInputFile() { ::close(fd_); }
    ReusedInputFile(const ReusedInputFile&) = delete;
    ReusedInputFile& operator=(const ReusedInputFile&) = delete;
    const QString& write(const std::uint8_t* data, std::size_t size)
    {
        FUZZ_CHECK(::ftruncate(fd_, 0) == 0);
        FUZZ_CHECK(size == 0 || ::pwrite(fd_, data, size, 0) == static_cast<ssize_t>(size));
        ++inputs_;
        const timespec when{static_cast<time_t>(1'000'000'000 + inputs_ / 1000), static_cast<long>(inputs_ % 1000) * 1'000'000};
        const timespec times[2] = {when, when};
        FUZZ_CHECK(::futimens(fd_, times) == 0);
        return path_;
    }

private:
    QString path_;
    int fd_ = -1;
    std::uint64_t inputs_ = 0;
};

inline QByteArray read_file(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace vorin::fuzz
