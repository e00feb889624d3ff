#include "readable_colour.h"

#include <algorithm>
#include <cmath>

namespace vorin {
namespace {

double channel_luminance(double c)
{
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double relative_luminance(const QColor& c)
{
    const QColor rgb = c.toRgb();
    return 0.2126 * channel_luminance(rgb.redF()) + 0.7152 * channel_luminance(rgb.greenF()) + 0.0722 * channel_luminance(rgb.blueF());
}

}  // namespace

double contrast_ratio(const QColor& a, const QColor& b)
{
    const double la = relative_luminance(a), lb = relative_luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readable_on(const QColor& colour, const QColor& background, double minimum)
{
    if (!colour.isValid() || contrast_ratio(colour, background) >= minimum) return colour;
    const bool darken = relative_luminance(background) > 0.18;
    QColor shade = colour.toHsl();
    for (int step = 0; step < 100 && contrast_ratio(shade, background) < minimum; ++step) {
        const int lightness = shade.lightness() + (darken ? -4 : 4);
        shade.setHsl(shade.hslHue(), shade.hslSaturation(), std::clamp(lightness, 0, 255));
        if (lightness <= 0 || lightness >= 255) break;
    }
    return shade.toRgb();
}

}  // namespace vorin
