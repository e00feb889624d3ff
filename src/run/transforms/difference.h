// "difference": the first input minus the second, at each row of either once both have one
// (each input's newest value).
#pragma once

#include <optional>

#include "run/transform.h"

namespace vorin {

class DifferenceTransform final : public Transform {
public:
    DifferenceTransform(int minuend, int subtrahend) : minuend_(minuend), subtrahend_(subtrahend) {}
    static std::unique_ptr<Transform> make(const TransformRequest& request);

    std::vector<int> inputs() const override { return {minuend_, subtrahend_}; }
    void take(int channel_id, double time, double value, DerivedSeries& out) override;
    void reset() override
    {
        newest_minuend_.reset();
        newest_subtrahend_.reset();
    }

private:
    const int minuend_, subtrahend_;
    std::optional<double> newest_minuend_, newest_subtrahend_;
};

}  // namespace vorin
