/*
 * Checks a request for two different inputs and no parameters, then subtracts newest values as
 * rows arrive.
 */
#include "run/transforms/difference.h"

namespace vorin {

std::unique_ptr<Transform> DifferenceTransform::make(const TransformRequest& request)
{
    const std::vector<int>& inputs = request.inputs;
    if (inputs.size() != 2 || inputs[0] == inputs[1] || !request.parameters.empty()) return nullptr;
    return std::make_unique<DifferenceTransform>(inputs[0], inputs[1]);
}

void DifferenceTransform::take(int channel_id, double time, double value, DerivedSeries& out)
{
    if (channel_id == minuend_) newest_minuend_ = value;
    else if (channel_id == subtrahend_) newest_subtrahend_ = value;
    else return;
    // With rows 5 (minuend, t = 1), 2 (subtrahend, t = 2) and 6 (minuend, t = 3), the output is 3
    // at t = 2 and 4 at t = 3.
    if (!newest_minuend_ || !newest_subtrahend_) return;
    out.time.push_back(time);
    out.value.push_back(*newest_minuend_ - *newest_subtrahend_);
}

}  // namespace vorin
