/*
 * Rates the contrast of two colours by their luminance and shifts a colour's lightness until it
 * reads well on a background; a fixed palette supplies colours by index. readable_on relies on
 * contrast_ratio, and both on relative_luminance.
 */
#include "readable_colour.h"

#include <cstdlib>

#include <algorithm>
#include <cmath>

namespace vorin {
namespace {

double channel_luminance(double c)
{
    // Undoes the sRGB gamma curve, as luminances add up only in linear light.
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
    // Order does not matter; black and white give 1.05 / 0.05 = 21, the highest ratio.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readable_on(const QColor& colour, const QColor& background, double minimum)
{
    if (!colour.isValid() || contrast_ratio(colour, background) >= minimum) return colour;
    // Near 0.18 black and white contrast about equally; above it, darkening has more room.
    const bool darken = relative_luminance(background) > 0.18;
    QColor shade = colour.toHsl();
    for (int step = 0; step < 100 && contrast_ratio(shade, background) < minimum; ++step) {
        const int lightness = shade.lightness() + (darken ? -4 : 4);
        shade.setHsl(shade.hslHue(), shade.hslSaturation(), std::clamp(lightness, 0, 255));
        // Black or white is the end, even if the minimum was not reached.
        if (lightness <= 0 || lightness >= 255) break;
    }
    return shade.toRgb();
}

QColor distinct_well_colour(int index)
{
    // Chosen by farthest-point selection over the sRGB colours of lightness 20 to 78.
    static const char* const palette[24] = {"#3C3C2D", "#FF96FF", "#96D200", "#00C3FF", "#FF7800", "#1E00F0",
                                            "#C31E4B", "#009678", "#787896", "#877800", "#4B2D4B", "#C3B4A5",
                                            "#873C00", "#1E6978", "#D200C3", "#0F6900", "#FF8787", "#F0B400",
                                            "#A5B4FF", "#0069FF", "#003C69", "#F00F00", "#A5C3A5", "#787869"};
    // Indices repeat after 24, and -1 gives the same colour as 1.
    return QColor(QString::fromLatin1(palette[std::abs(index) % 24]));
}

}  // namespace vorin
