#include "journal_format.h"

#include <zlib.h>

namespace vorin::journal {

// zlib's CRC-32 is the same IEEE checksum, several times faster than a byte-wise table: the
// writer checksums every second's batch and recovery every byte of a long journal.
std::uint32_t crc32(const char* data, std::size_t size)
{
    return static_cast<std::uint32_t>(::crc32_z(0L, reinterpret_cast<const Bytef*>(data), size));
}

}  // namespace vorin::journal
