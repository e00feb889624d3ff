// A tiny file system of its own (tmpfs) that the test fills up, to see how writes fail on a
// full disk. Needs the right to mount (root, as in CI); `ok()` is false elsewhere.
#pragma once

#include <sys/mount.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace vorin::testing {

class SmallDisk {
public:
    explicit SmallDisk(int kilobytes = 256)
    {
        const QByteArray options = "size=" + QByteArray::number(kilobytes) + "k";
        mounted_ = dir_.isValid() &&
                   ::mount("tmpfs", QFile::encodeName(dir_.path()).constData(), "tmpfs", 0, options.constData()) == 0;
    }
    ~SmallDisk()
    {
        if (mounted_) ::umount2(QFile::encodeName(dir_.path()).constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool ok() const { return mounted_; }
    QString path(const QString& name) const { return dir_.filePath(name); }

    // Fills every free byte but `leave_pages` pages of 4 KiB (room for a lock file, say).
    void fill(int leave_pages = 0)
    {
        QFile reserve(path(QStringLiteral(".reserve")));
        if (leave_pages > 0 && reserve.open(QIODevice::WriteOnly)) {
            reserve.write(QByteArray(leave_pages * 4096, 'r'));
            reserve.close();
        }
        QFile filler(path(QStringLiteral(".filler")));
        if (filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
            const QByteArray block(4096, 'f');
            while (filler.write(block) == block.size()) {
            }
        }
        QFile::remove(reserve.fileName());
    }

    // Nothing more can be written, removed or renamed there (as a read-only mount is).
    bool make_read_only()
    {
        return ::mount(nullptr, QFile::encodeName(dir_.path()).constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

private:
    QTemporaryDir dir_;
    bool mounted_ = false;
};

}  // namespace vorin::testing
