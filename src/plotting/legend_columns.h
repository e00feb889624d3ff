// Legends that never lose an entry: entries run down a column and wrap into further columns
// when a column would be taller than the space the legend has, however many channels there are
// and however small the window.
#pragma once

#include <qcustomplot.h>

namespace vorin {

enum class LegendPlace {
    Inset,   // where the plot puts it inside the axis rect (over the data)
    Beside,  // in its own column right of the axis rect, never over the data
};

// Installs the column fitting on the plot's legend (once per plot). `Beside` also moves the
// legend out of the axis rect into the plot layout's row `axis_row`.
void keep_legend_entries_visible(QCustomPlot* plot, LegendPlace place, int axis_row = 0);

// A small legend for plots with many entries: 8 pt text, short line samples, a see-through
// background so traces under it stay visible.
void make_legend_compact(QCPLegend* legend);

// How many entries fit in one column of `height` pixels (at least one).
int legend_rows_fitting(const QCPLegend* legend, int height);

}  // namespace vorin
