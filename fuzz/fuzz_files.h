// For targets whose path goes through files: the input written to a file of a temporary folder
// kept for the whole run, and a file read back whole.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "fuzz_support.h"

namespace vorin::fuzz {

inline QString write_input_file(const QString& name, const std::uint8_t* data, std::size_t size)
{
    // In memory where the system has a memory file system: a write there never waits for a disk.
    static QTemporaryDir dir(QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QStringLiteral("/dev/shm/vorin-fuzz-XXXXXX")
                                                                                 : QDir::tempPath() + QStringLiteral("/vorin-fuzz-XXXXXX"));
    const QString path = dir.filePath(name);
    // Written with the system's calls: a QFile would allocate its write buffer for every input.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(size == 0 || ::write(fd, data, size) == static_cast<ssize_t>(size));
    ::close(fd);
    return path;
}

inline QByteArray read_file(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace vorin::fuzz
