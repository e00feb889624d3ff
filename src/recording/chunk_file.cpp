#include "chunk_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

namespace vorin {
namespace {

bool write_at(int fd, const char* data, std::size_t size, std::uint64_t offset)
{
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

std::size_t page_size() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

}  // namespace

Result<std::shared_ptr<ChunkFile>> ChunkFile::open(const QString& folder)
{
    using Made = Result<std::shared_ptr<ChunkFile>>;
    if (!QDir().mkpath(folder)) return Made::failed(QStringLiteral("cannot create the folder %1").arg(folder));
    const QByteArray dir = QFile::encodeName(folder);
    int fd = ::open(dir.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {  // a file system without unnamed files: create one and unlink it at once
        QByteArray name = dir + "/chunks-XXXXXX";
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0) ::unlink(name.constData());
    }
    if (fd < 0) return Made::failed(QString::fromLocal8Bit(std::strerror(errno)));
    return Made::done(std::shared_ptr<ChunkFile>(new ChunkFile(fd)));
}

ChunkFile::~ChunkFile() { ::close(fd_); }

std::pair<std::uint64_t, std::size_t> ChunkFile::take_room(std::size_t size)
{
    const std::size_t page = page_size();
    const std::size_t span = (size + page - 1) / page * page;
    std::lock_guard<std::mutex> lock(mutex_);
    const std::uint64_t offset = end_;
    end_ += span;
    return {offset, span};
}

std::shared_ptr<const void> ChunkFile::store(const void* bytes, std::size_t size)
{
    const std::uint64_t offset = take_room(size).first;
    // A full disk leaves the chunk in memory; the file never shrinks, so a hole is harmless.
    if (!write_at(fd_, static_cast<const char*>(bytes), size, offset)) return nullptr;
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd_, static_cast<off_t>(offset));
    if (mapped == MAP_FAILED) return nullptr;
    // The mapping outlives this object if a log still reads it: the file stays open through it.
    return std::shared_ptr<const void>(mapped, [size](const void* p) { ::munmap(const_cast<void*>(p), size); });
}

std::shared_ptr<void> ChunkFile::reserve(std::size_t size)
{
    const auto [offset, span] = take_room(size);
    // Blocks first: a shared mapping of a hole faults (SIGBUS) when the disk is full.
    if (::fallocate(fd_, 0, static_cast<off_t>(offset), static_cast<off_t>(span)) != 0) return nullptr;
    void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, static_cast<off_t>(offset));
    if (mapped == MAP_FAILED) return nullptr;
    return std::shared_ptr<void>(mapped, [size](void* p) { ::munmap(p, size); });
}

void ChunkFile::release(const void* bytes, std::size_t size)
{
    ::madvise(const_cast<void*>(bytes), size, MADV_DONTNEED);  // file pages: read again on demand
}

}  // namespace vorin
