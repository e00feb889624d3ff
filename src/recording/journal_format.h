// The run journal's file format, shared by its writer and its reader.
//
// A journal starts with the 8 bytes "VORINJRN" and a little-endian u32 format version, then
// holds records. A record is one flush (about a second) of entries, each a type byte and its
// fields (little-endian; text is u32 length + UTF-8).
//
// Version 2 (written now): each record is a 4-byte mark, u32 sequence number (0, 1, 2 … in
// the order written), u32 payload length (at least 1), u32 CRC-32 of the payload, u32 CRC-32
// of the 16 bytes before it, then the payload. The mark lets a reader find the next record
// after damage without checksumming every byte; the head's own checksum tells a record cut
// short by the end of the file (a torn end) from a damaged one; the sequence number tells
// repeated and reordered records.
// Version 1 (still read): u32 payload length, u32 CRC-32 of the payload, the payload.
#pragma once

#include <cstddef>
#include <cstdint>

#include <QByteArray>
#include <QByteArrayView>

namespace vorin::journal {

inline constexpr char MAGIC[8] = {'V', 'O', 'R', 'I', 'N', 'J', 'R', 'N'};
inline constexpr std::uint32_t VERSION = 2;
inline constexpr std::uint32_t FIRST_VERSION = 1;  // records without mark or sequence
inline constexpr std::size_t HEADER_SIZE = 12;
inline constexpr char RECORD_MARK[4] = {'\xA7', 'J', 'R', 'C'};
inline constexpr std::size_t RECORD_HEAD = 20;       // version 2
inline constexpr std::size_t FIRST_RECORD_HEAD = 8;  // version 1
inline constexpr std::uint32_t MAX_RECORD = 64u << 20;  // larger lengths are damage
inline constexpr std::uint32_t MAX_TEXT = 1u << 20;
inline constexpr char SUFFIX[] = ".vjournal";
// Channel numbers the program gives: wells and block references below 200, a well's board
// temperature 200 above the well. A larger one marks a damaged record.
inline constexpr int CHANNEL_LIMIT = 400;

enum Entry : std::uint8_t {
    RUN_START = 'R',   // f64 start (s since the epoch), text start date-time (ISO 8601 with offset)
    TAG = 'T',         // u32 index, text tag: later samples name the tag by index
    SAMPLE = 'S',      // u16 channel, f64 time, f64 period, f64 temperature, u32 tag index
    ANNOTATION = 'A',  // u16 channel, text note (on the channel's newest sample)
    NAME = 'N',        // u16 channel, text name (empty: the default name)
    CLEARED = 'C',     // u16 channel: its samples so far are gone
    CURRENT_TAG = 'G', // u16 channel, text tag the channel shows now (empty: none)
    SAVED = 'V',       // an all-channels save covered every sample so far
    FINISHED = 'F',    // the run ended; nothing follows
};

std::uint32_t crc32(const char* data, std::size_t size);
std::uint32_t u32_at(const char* p);  // little-endian
void put_u32(QByteArray& out, std::uint32_t v);

// The file's first bytes: magic and this program's version.
QByteArray file_header();
// One version-2 record of a non-empty payload.
QByteArray record_of(std::uint32_t sequence, QByteArrayView payload);

// What a version-2 record head says, when its mark and its own checksum hold.
struct RecordHead {
    std::uint32_t sequence = 0;
    std::uint32_t length = 0;
    std::uint32_t payload_crc = 0;
};
bool read_record_head(const char* head, RecordHead* out);  // `head`: RECORD_HEAD bytes

}  // namespace vorin::journal
