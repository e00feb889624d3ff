// Where each record of a journal file starts, walked by its heads (a test damages them).
#pragma once

#include <vector>

#include <QByteArray>

#include "recording/journal_format.h"

namespace vorin::testing {

inline std::vector<qint64> record_starts(const QByteArray& journal)
{
    std::vector<qint64> starts;
    for (qint64 at = vorin::journal::HEADER_SIZE; at + qint64(vorin::journal::RECORD_HEAD) <= journal.size();) {
        starts.push_back(at);
        at += qint64(vorin::journal::RECORD_HEAD) + vorin::journal::u32_at(journal.constData() + at + 8);
    }
    return starts;
}

}  // namespace vorin::testing
