// What the Energy Analysis plots draw of a trace: its finite points in time order (recorded
// times step backwards now and then), reduced with the live plots' peak-preserving decimation
// so a redraw costs the same whatever the length of the run. Pure, so the analysis thread can
// prepare traces while the window goes on.
#pragma once

#include <vector>

#include <QString>

#include "plotting/display_processing.h"

namespace vorin::energy {

// At most the display budget of points; the usual trace (finite, ascending) is read in place.
vorin::Series trace_for_display(const std::vector<double>& x, const std::vector<double>& y);
// For a plot `pixels` wide: a min/max pair per two pixel columns is all a 2 px line can show,
// and every further point is drawing work for nothing. 0 gives the display budget.
vorin::Series trace_for_display(const std::vector<double>& x, const std::vector<double>& y, int pixels);

struct DisplayTrace {
    QString key;
    vorin::Series points;
};

}  // namespace vorin::energy
