// Text in a well's colour that stays readable: the contrast between two colours as the web's
// accessibility guidelines measure it, and the colour darkened (or lightened) just enough.
#pragma once

#include <QColor>

namespace vorin {

// (L1 + 0.05) / (L2 + 0.05) of the two relative luminances, lighter over darker: 1 to 21.
double contrast_ratio(const QColor& a, const QColor& b);

// `colour` itself when it has `minimum` contrast against `background`; else the same hue made
// darker (on a light background) or lighter (on a dark one) until it has.
QColor readable_on(const QColor& colour, const QColor& background, double minimum = 3.0);

// The "Distinct Colours" palette: 24 colours, each at least 19 apart (CIEDE2000) from every other
// and none too light for a line on white; well `index` (repeating past 24) takes one.
QColor distinct_well_colour(int index);

}  // namespace vorin
