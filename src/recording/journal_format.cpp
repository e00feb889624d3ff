#include "journal_format.h"

#include <cstring>

#include <zlib.h>

namespace vorin::journal {

// zlib's CRC-32 is the same IEEE checksum, several times faster than a byte-wise table: the
// writer checksums every second's batch and recovery every byte of a long journal.
std::uint32_t crc32(const char* data, std::size_t size)
{
    return static_cast<std::uint32_t>(::crc32_z(0L, reinterpret_cast<const Bytef*>(data), size));
}

std::uint32_t u32_at(const char* p)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(p[i]);
    return v;
}

void put_u32(QByteArray& out, std::uint32_t v)
{
    const char bytes[4] = {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char((v >> 24) & 0xFF)};
    out.append(bytes, 4);
}

QByteArray file_header()
{
    QByteArray header(MAGIC, sizeof MAGIC);
    put_u32(header, VERSION);
    return header;
}

QByteArray record_of(std::uint32_t sequence, QByteArrayView payload)
{
    QByteArray record;
    record.reserve(static_cast<qsizetype>(RECORD_HEAD) + payload.size());
    record.append(RECORD_MARK, sizeof RECORD_MARK);
    put_u32(record, sequence);
    put_u32(record, static_cast<std::uint32_t>(payload.size()));
    put_u32(record, crc32(payload.data(), static_cast<std::size_t>(payload.size())));
    put_u32(record, crc32(record.constData(), 16));
    record.append(payload.data(), payload.size());
    return record;
}

bool read_record_head(const char* head, RecordHead* out)
{
    if (std::memcmp(head, RECORD_MARK, sizeof RECORD_MARK) != 0 || crc32(head, 16) != u32_at(head + 16)) return false;
    out->sequence = u32_at(head + 4);
    out->length = u32_at(head + 8);
    out->payload_crc = u32_at(head + 12);
    // An empty record is never written: a zeroed or cut stretch must not pass for one.
    return out->length > 0 && out->length <= MAX_RECORD;
}

}  // namespace vorin::journal
