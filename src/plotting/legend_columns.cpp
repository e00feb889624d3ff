#include "legend_columns.h"

#include <algorithm>

namespace vorin {
namespace {

int entry_height(const QCPLegend* legend)
{
    int height = 0;
    for (int i = 0; i < legend->itemCount(); ++i)  // cells after the last entry of a column are empty
        if (const QCPAbstractLegendItem* item = legend->item(i)) height = std::max(height, item->minimumOuterSizeHint().height());
    return std::max(height, 1);
}

int entry_count(const QCPLegend* legend)
{
    int count = 0;
    for (int i = 0; i < legend->itemCount(); ++i) count += legend->item(i) != nullptr;
    return count;
}

// The height the legend may take: the axis rect's for an inset legend, its layout row's otherwise.
int space_for(const QCustomPlot* plot, LegendPlace place)
{
    const QCPAxisRect* rect = plot->axisRect();
    if (place == LegendPlace::Inset) {
        const QMargins m = rect->insetLayout()->margins();
        return rect->rect().height() - m.top() - m.bottom();
    }
    return rect->outerRect().height() - rect->margins().bottom();
}

void move_beside_axis_rect(QCustomPlot* plot, int axis_row)
{
    QCPLegend* legend = plot->legend;
    plot->axisRect()->insetLayout()->take(legend);
    // A side column holding the legend on top and an empty element taking the rest of the height,
    // so the entries stay together instead of spreading over the whole column.
    auto* side = new QCPLayoutGrid;
    plot->plotLayout()->addElement(axis_row, 1, side);
    side->addElement(0, 0, legend);
    side->addElement(1, 0, new QCPLayoutElement(plot));
    side->setRowStretchFactor(0, 0.001);
    side->setRowSpacing(0);
    side->setMargins(QMargins(0, 0, 0, 0));
    plot->plotLayout()->setColumnStretchFactor(1, 0.001);
    plot->plotLayout()->setColumnSpacing(0);
    legend->setBorderPen(Qt::NoPen);
    legend->setMargins(QMargins(4, 8, 6, 0));
}

}  // namespace

int legend_rows_fitting(const QCPLegend* legend, int height)
{
    const QMargins m = legend->margins();
    const int per_row = entry_height(legend) + legend->rowSpacing();
    return std::max(1, (height - m.top() - m.bottom() + legend->rowSpacing()) / per_row);
}

void keep_legend_entries_visible(QCustomPlot* plot, LegendPlace place, int axis_row)
{
    QCPLegend* legend = plot->legend;
    if (place == LegendPlace::Beside) move_beside_axis_rect(plot, axis_row);
    legend->setFillOrder(QCPLayoutGrid::foRowsFirst, false);
    // Fitted after each layout, when the space is known; a changed wrap lays out once more
    // before anything is drawn, so no frame shows entries cut off.
    QObject::connect(plot, &QCustomPlot::afterLayout, plot, [plot, place] {
        QCPLegend* l = plot->legend;
        const int entries = entry_count(l);
        if (!l->visible() || entries == 0) return;
        const int rows = legend_rows_fitting(l, space_for(plot, place));
        const int columns = (entries + rows - 1) / rows;
        const int wrap = columns == 1 ? 0 : (entries + columns - 1) / columns;  // columns of even length
        if (wrap == l->wrap()) return;
        l->setWrap(wrap);
        l->setFillOrder(QCPLayoutGrid::foRowsFirst, true);
        for (auto phase : {QCPLayoutElement::upPreparation, QCPLayoutElement::upMargins, QCPLayoutElement::upLayout})
            plot->plotLayout()->update(phase);
    });
}

void make_legend_compact(QCPLegend* legend)
{
    QFont font = legend->font();
    font.setPointSizeF(8);
    legend->setFont(font);
    legend->setSelectedFont(font);
    legend->setIconSize(18, 8);
    legend->setRowSpacing(0);
    legend->setMargins(QMargins(5, 3, 5, 3));
    legend->setBrush(QColor(255, 255, 255, 210));
    legend->setBorderPen(QPen(QColor(0, 0, 0, 90)));
}

}  // namespace vorin
