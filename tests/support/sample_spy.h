// What a reader link's batches held, one row a sample as a signal spy would keep it:
// channel, ms offset, period, tag, received at.
#pragma once

#include <QList>
#include <QObject>
#include <QVariantList>

#include "device/reader_link.h"

namespace vorin::testing {

class SampleSpy : public QObject {
public:
    explicit SampleSpy(ReaderLink& link)
    {
        connect(&link, &ReaderLink::samples_ready, this, [this, &link] {
            for (const TimedSample& t : link.take_samples())
                rows_.append(QVariantList{t.sample.channel, t.sample.ms_offset, t.sample.period, t.sample.tag_id, t.received_at});
            ++batches_;
        });
    }
    qsizetype size() const { return rows_.size(); }
    const QVariantList& operator[](qsizetype i) const { return rows_[i]; }
    int batches() const { return batches_; }
    auto begin() const { return rows_.begin(); }
    auto end() const { return rows_.end(); }

private:
    QList<QVariantList> rows_;
    int batches_ = 0;
};

}  // namespace vorin::testing
