/*
 * Maps a temperature to a colour by linear blending in two halves, and picks the text colour by
 * weighted brightness.
 */
#include "thermal_color.h"

#include <algorithm>
#include <cmath>

namespace vorin {

Rgb get_thermal_color(std::optional<double> temperature, double min_temp, double max_temp)
{
    const Rgb grey{128, 128, 128};
    if (!temperature || std::isnan(*temperature) || max_temp == min_temp) return grey;
    const double n = std::clamp((*temperature - min_temp) / (max_temp - min_temp), 0.0, 1.0);
    // Components are truncated one by one, so a pair may add up to 254.
    if (n < 0.5) {
        // On a scale of 20 to 30, 22.5 gives t = 0.5 and the colour {0, 127, 127}.
        const double t = n * 2;
        return {0, static_cast<int>(t * 255), static_cast<int>(255 - t * 255)};
    }
    const double t = (n - 0.5) * 2;
    return {static_cast<int>(t * 255), static_cast<int>(255 - t * 255), 0};
}

bool use_white_text(const Rgb& background)
{
    // The weights add up to 1000, so brightness stays within 0 to 255.
    const double brightness =
        (299.0 * background.red + 587.0 * background.green + 114.0 * background.blue) / 1000.0;
    return brightness < 128.0;
}

}  // namespace vorin
