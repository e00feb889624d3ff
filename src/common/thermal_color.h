// The blue-green-red colour scale of temperatures and the text colour that reads on it.
#pragma once

#include <optional>

#include "constants.h"

namespace vorin {

struct Rgb {
    int red;
    int green;
    int blue;
    bool operator==(const Rgb& o) const { return red == o.red && green == o.green && blue == o.blue; }
    bool operator!=(const Rgb& o) const { return !(*this == o); }
};

// Blue at min_temp, green half-way, red at max_temp; grey for no temperature or an empty scale.
Rgb get_thermal_color(std::optional<double> temperature, double min_temp = THERMAL_MIN_TEMP,
                      double max_temp = THERMAL_MAX_TEMP);

// True when white text reads better than black on the background (perceived brightness < 128).
bool use_white_text(const Rgb& background);

}  // namespace vorin
