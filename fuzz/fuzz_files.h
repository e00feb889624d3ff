// For targets whose path goes through files: the input written to a file of a temporary folder
// kept for the whole run, and a file read back whole.
#pragma once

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
    QFile f(path);
    FUZZ_CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_CHECK(f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) == static_cast<qint64>(size));
    return path;
}

inline QByteArray read_file(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace vorin::fuzz
