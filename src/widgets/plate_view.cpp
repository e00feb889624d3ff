/*
 * Paints a grid of wells as rounded cells coloured by value, with headers around them and a
 * gradient legend beneath. set_values stores the numbers and derives the colour scale from them
 * once; colour, cell_text and paint_legend read that stored state at each repaint, so the scale
 * has to be worked out again whenever the values change. The setters store and call update(), and
 * Qt runs paintEvent later. Headers and wells take their positions from cell_rect, which keeps
 * them aligned.
 */
#include "widgets/plate_view.h"

#include <algorithm>
#include <cmath>

#include <QLinearGradient>
#include <QPainter>

#include "common/thermal_color.h"

namespace vorin {
namespace {

constexpr double LEGEND_HEIGHT = 46;
constexpr double HEADER = 22;  // column numbers above, row letters to the left

QColor to_qcolor(const Rgb& c) { return QColor(c.red, c.green, c.blue); }

}  // namespace

PlateView::PlateView(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("plate_view")); }

void PlateView::set_grid(ReaderGrid grid)
{
    // Both counts are held at 1 or more because cell_rect divides by them and takes the well
    // number modulo the columns.
    grid_ = {std::max(1, grid.cols), std::max(1, grid.rows)};
    update();
}

void PlateView::set_values(const QString& title, std::map<int, std::optional<double>> values, int decimals,
                           std::function<QString(double)> text_of)
{
    title_ = title;
    values_ = std::move(values);
    decimals_ = decimals;
    text_of_ = std::move(text_of);
    // Dropped first so that an earlier result's range cannot widen the new one. Empty and
    // non-finite values are skipped: 20, none, 25 gives the scale 20 to 25. With no finite value
    // the scale stays empty and colour returns the no-value colour for each well.
    scale_.reset();
    for (const auto& [well, v] : values_)
        if (v && std::isfinite(*v))
            scale_ = scale_ ? std::make_pair(std::min(scale_->first, *v), std::max(scale_->second, *v)) : std::make_pair(*v, *v);
    update();
}

std::optional<double> PlateView::value(int well) const
{
    // A well absent from the map and a well stored with an empty value give the same answer, so
    // callers need one test.
    const auto it = values_.find(well);
    return it == values_.end() ? std::nullopt : it->second;
}

QColor PlateView::colour(int well) const
{
    const std::optional<double> v = value(well);
    if (!v || !scale_) return to_qcolor(get_thermal_color(std::nullopt));
    // One value alone (or all equal) sits in the scale's middle.
    const double low = scale_->first < scale_->second ? scale_->first : *v - 1;
    // If every value is 25, the range becomes 24 to 26. This keeps the span above zero.
    const double high = scale_->first < scale_->second ? scale_->second : *v + 1;
    return to_qcolor(get_thermal_color(*v, low, high));
}

QString PlateView::cell_text(int well) const
{
    const std::optional<double> v = value(well);
    if (!v) return QStringLiteral("—");
    return text_of_ ? text_of_(*v) : QString::number(*v, 'f', decimals_);
}

QRectF PlateView::cell_rect(int well, const QRectF& area) const
{
    const double w = area.width() / grid_.cols, h = area.height() / grid_.rows;
    // Wells count along the rows: with 6 columns, well 8 is column 2, row 1, both from zero. The
    // inset of 2 on each side leaves a gap of 4 between neighbours.
    const int column = well % grid_.cols, row = well / grid_.cols;
    return QRectF(area.left() + column * w, area.top() + row * h, w, h).adjusted(2, 2, -2, -2);
}

void PlateView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF whole = rect();
    // At 520 by 380 this leaves 494 by 312 for the cells.
    const QRectF area(whole.left() + HEADER, whole.top() + HEADER, whole.width() - HEADER - 4, whole.height() - HEADER - LEGEND_HEIGHT);
    if (area.width() < 10 || area.height() < 10) return;
    painter.setPen(palette().color(QPalette::WindowText));
    for (int c = 0; c < grid_.cols; ++c) {
        const QRectF cell = cell_rect(c, area);
        painter.drawText(QRectF(cell.left(), whole.top(), cell.width(), HEADER), Qt::AlignCenter, QString::number(c + 1));
    }
    for (int r = 0; r < grid_.rows; ++r) {
        // The first well of row r gives the letter the same vertical span as its cells.
        const QRectF cell = cell_rect(r * grid_.cols, area);
        painter.drawText(QRectF(whole.left(), cell.top(), HEADER, cell.height()), Qt::AlignCenter, QString(QChar(u'A' + r)));
    }
    QFont small = font();
    small.setPointSizeF(font().pointSizeF() * 0.85);
    for (int well = 0; well < grid_.cols * grid_.rows; ++well) {
        const QRectF cell = cell_rect(well, area);
        const QColor fill = colour(well);
        painter.setPen(QPen(fill.darker(130), 1));
        painter.setBrush(fill);
        painter.drawRoundedRect(cell, 6, 6);
        const Rgb rgb{fill.red(), fill.green(), fill.blue()};
        painter.setPen(use_white_text(rgb) ? Qt::white : Qt::black);
        painter.setFont(small);
        painter.drawText(cell.adjusted(4, 2, -4, -2), Qt::AlignLeft | Qt::AlignTop,
                         QString::fromStdString(well_grid_name(well, grid_.cols)));
        painter.setFont(font());
        painter.drawText(cell, Qt::AlignCenter, cell_text(well));
    }
    paint_legend(painter, QRectF(whole.left() + HEADER, whole.bottom() - LEGEND_HEIGHT + 6, area.width(), LEGEND_HEIGHT - 8));
}

// The scale as a gradient between its ends, the result's title above it.
void PlateView::paint_legend(QPainter& painter, const QRectF& band) const
{
    const QRectF bar(band.left(), band.top() + 16, band.width(), 10);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(QRectF(band.left(), band.top(), band.width(), 16), Qt::AlignHCenter | Qt::AlignTop, title_);
    // Without a scale only the title is drawn.
    if (!scale_) return;
    QLinearGradient gradient(bar.topLeft(), bar.topRight());
    // A gradient blends linearly between its stops, so eleven samples are taken to follow the
    // thermal scale's course instead of only its two end colours.
    for (int k = 0; k <= 10; ++k) gradient.setColorAt(k / 10.0, to_qcolor(get_thermal_color(k / 10.0, 0.0, 1.0)));
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawRect(bar);
    painter.setPen(palette().color(QPalette::WindowText));
    auto text = [this](double v) { return text_of_ ? text_of_(v) : QString::number(v, 'f', decimals_); };
    painter.drawText(QRectF(bar.left(), bar.bottom(), bar.width(), 16), Qt::AlignLeft | Qt::AlignTop, text(scale_->first));
    painter.drawText(QRectF(bar.left(), bar.bottom(), bar.width(), 16), Qt::AlignRight | Qt::AlignTop, text(scale_->second));
}

}  // namespace vorin
