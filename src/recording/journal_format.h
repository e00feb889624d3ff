// The run journal's file format, shared by its writer and its reader.
//
// A journal starts with the 8 bytes "VORINJRN" and a little-endian u32 format version, then
// holds records: u32 payload length, u32 CRC-32 of the payload, the payload. A record is one
// flush (about a second) of entries, each a type byte and its fields (little-endian; text is
// u32 length + UTF-8). A record whose length or checksum does not match is damaged: the reader
// skips to the next whole record and goes on; with none after it, it is a torn end.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorin::journal {

inline constexpr char MAGIC[8] = {'V', 'O', 'R', 'I', 'N', 'J', 'R', 'N'};
inline constexpr std::uint32_t VERSION = 1;
inline constexpr std::size_t HEADER_SIZE = 12;
inline constexpr std::uint32_t MAX_RECORD = 64u << 20;  // larger lengths are torn records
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

}  // namespace vorin::journal
