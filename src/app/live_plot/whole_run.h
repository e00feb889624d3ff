// The part of a channel's run older than its display series (the newest 100,000 samples):
// drawn from the channel's overview when a view spans hours, from its exact rows when zoomed in.
// Exact rows of a long stretch are read from the log on a worker (`StretchReader`) and kept
// per channel until the view moves off them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include <QObject>

#include "common/task.h"
#include "plotting/display_processing.h"

namespace vorin {

class ChannelController;

// Exact rows [from, to) of a channel's log, reduced to `rows_per_bin` rows a bin.
struct ExactStretch {
    // Whose rows these are: the channel and its log's first time (a channel removed and made
    // again under the same number is another log).
    const ChannelController* owner = nullptr;
    double first_time = 0;
    std::size_t from = 0, to = 0;
    std::size_t rows_per_bin = 1;
    Series points;
};

// Rows of a log a view would like read exactly.
struct RowSpan {
    std::size_t from = 0, to = 0;
};

struct OldPart {
    Series points;
    std::optional<RowSpan> wanted;  // read these rows to draw the view exactly
};

// The old part's points within `view` (nothing: the whole run), at most about 2 × `bins`;
// `exact` is what was read for the channel so far, if anything.
OldPart prepare_old_part(const ChannelController& channel, const ExactStretch* exact,
                         const std::optional<std::pair<double, double>>& view, std::size_t bins);

// Reads stretches of logs on its own thread, one request at a time (the newest waiting
// request of each channel replaces an older one). Results come back on the GUI thread.
class StretchReader : public QObject {
    Q_OBJECT
public:
    explicit StretchReader(QObject* parent = nullptr);
    ~StretchReader() override;

    void request(const ChannelController& channel, RowSpan rows, std::size_t bins);
    // A channel was cleared: what was read of it, and what is asked, no longer holds.
    void forget(int channel_id);
    void forget_all();
    const ExactStretch* stretch(int channel_id) const;
    bool busy() const { return task_ != nullptr; }
    // Requests wait behind the one being read.
    bool more_waiting() const { return !waiting_.empty(); }

signals:
    void stretch_read(int channel_id);

private:
    struct Request;
    void start_next();
    void finished(int channel_id, std::uint64_t generation, ExactStretch stretch);

    std::map<int, ExactStretch> read_;
    std::map<int, std::shared_ptr<Request>> waiting_;
    std::map<int, std::uint64_t> generation_;
    std::optional<std::pair<int, RowSpan>> running_;
    std::unique_ptr<Task<std::optional<ExactStretch>>> task_;
};

}  // namespace vorin
