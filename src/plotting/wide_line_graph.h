// A QCustomPlot graph whose 2 px lines cost what 1 px lines cost. Qt strokes a wide pen by
// building an outline polygon and filling it through its general scan converter, and
// QCustomPlot's "fast polylines" draw each segment with its own call; both dominate a live
// redraw of dozens of long traces. A long trace is mostly a band of min/max pairs in every
// pixel column, which a polyline travels up and down several times per column; instead each
// pixel column gets one vertical run covering what the pen covers there, so every pixel is set
// once and peaks stay exact. A dashed line is the same runs in the columns its dashes fall on,
// counted from time 0, so its dashes stay put as a followed picture moves. Printing and vector
// export (SVG, PDF) keep the real pen.
#pragma once

#include <optional>
#include <vector>

#include <qcustomplot.h>

namespace vorin {

class WideLineGraph : public QCPGraph {
public:
    WideLineGraph(QCPAxis* key_axis, QCPAxis* value_axis);

    // Adds a graph to the plot on the given axes (like QCustomPlot::addGraph).
    static WideLineGraph* add(QCustomPlot* plot, QCPAxis* key_axis = nullptr, QCPAxis* value_axis = nullptr);

    // The vertical runs (one per pixel column, left to right) that draw `lines` as a solid line
    // `width` px wide (and `thickness` px tall, when given), for columns `left` to `right`.
    // Public for tests.
    static QVector<QLine> column_runs(const QVector<QPointF>& lines, int left, int right, double width, double thickness = 0);

    // Replaces the data with the points `fill` appends to the (emptied) list, kept in order as
    // given: a live refresh rewrites its lines in storage kept from the last time, without
    // allocating. (Data set through data() or setData() is taken as usual.)
    template <typename Fill>
    void rewrite_points(Fill fill)
    {
        if (mDataContainer != own_points_) setData(own_points_);
        noted_values_.reset();
        own_points_->rewrite(fill);
    }

    // The range of the values at keys within `keys`, as getValueRange gives it, noted by whoever
    // rewrote the points (it saw every point): valid while the points are the ones rewritten.
    void note_values_in(const QCPRange& keys, const QCPRange& values, bool found);
    QCPRange values_in(const QCPRange& keys, bool& found) const;

    // What the last drawing into the plot's own buffer showed, for the plot to tell whether
    // that picture still holds: the same pen and style, and the data the same from `from` up
    // to the returned key (the last point that is; infinity when all of it is, minus infinity
    // when none is). Nothing before the first such drawing.
    bool looks_as_drawn() const;
    std::optional<double> same_as_drawn_until(double from) const;

protected:
    void draw(QCPPainter* painter) override;
    void drawLinePlot(QCPPainter* painter, const QVector<QPointF>& lines) const override;

private:
    // A data container whose storage this graph may rewrite in place.
    class OwnPoints : public QCPGraphDataContainer {
    public:
        template <typename Fill>
        void rewrite(Fill fill)
        {
            mPreallocSize = 0;
            mData.clear();  // keeps its capacity (Qt 6), unshared
            fill(mData);
        }
    };
    QSharedPointer<OwnPoints> own_points_ = QSharedPointer<OwnPoints>::create();
    struct NotedValues {
        QCPRange keys, values;
        bool found = false;
        const QCPGraphData* first = nullptr;  // which points they were
        int size = 0;
    };
    std::optional<NotedValues> noted_values_;
    // A line and nothing else (no scatter, fill or selection) on linear axes, time across.
    bool plain_line() const;
    // Whether the pen is drawn as column runs or 1 px polylines here (else as QCustomPlot would).
    bool swept(const QCPPainter* painter, const QPen& pen) const;
    void draw_device_runs(QCPPainter* painter, const QVector<QPointF>& lines, double scale) const;
    // Maps the points within `keys` (and one beyond each side) and draws them.
    void draw_keys(QCPPainter* painter, const QCPRange& keys);
    // The stretches of device columns a limited drawing paints inside the axis rect.
    std::vector<std::pair<int, int>> damaged_columns(const QRegion& damage, double ratio) const;
    // Keeps the runs a dashed pen draws, `anchor_x` the pixel of time 0 (runs in the same pixels).
    static void keep_dashes(QVector<QLine>& runs, const QPen& pen, double width, double anchor_x);
    void remember_drawing();
    void forget_drawing();
    struct Looks {
        QPen pen;
        QBrush brush;
        int line_style = 0;
        bool antialiased = false;
        bool plain = false;
        bool operator==(const Looks& other) const
        {
            return pen == other.pen && brush == other.brush && line_style == other.line_style && antialiased == other.antialiased &&
                   plain == other.plain;
        }
    };
    Looks looks() const;
    QVector<QPointF> points_;                     // the points in view, in pixels; kept between drawings
    std::optional<std::pair<int, int>> columns_;  // device columns being drawn (else all of the axis rect)
    std::optional<Looks> drawn_looks_;
    std::vector<QCPGraphData> drawn_points_;
};

}  // namespace vorin
