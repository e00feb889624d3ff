// A QCustomPlot that paints into an image instead of a pixmap. On the raster engine both are
// the same memory, but an image's pixels can be reached while it is being painted, so the live
// line graphs write their column runs straight into it (WideLineGraph) instead of one stroked
// line each; everything else draws as before.
#pragma once

#include <qcustomplot.h>

namespace vorin {

class ImageBufferedPlot : public QCustomPlot {
public:
    explicit ImageBufferedPlot(QWidget* parent = nullptr);
};

// Fills each run (x, y1 … y2, inclusive, in the device's own pixels, whatever the painter's
// transform; each `columns` px wide) with an opaque colour straight into the image the painter
// paints on, within the painter's clip. False, and nothing drawn, when the painter does not
// paint plainly on such an image (a pixmap, a vector picture, a transparent pen, a rotation):
// the caller draws the usual way then.
bool fill_runs_in_place(QCPPainter* painter, const QVector<QLine>& runs, int columns, QRgb colour);

}  // namespace vorin
