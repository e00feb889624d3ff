// What is under the pointer, and how far apart two points are. Hovering a plot area shows a
// crosshair with the time and the nearest line's name and value; Ctrl+click (or measuring
// started from a menu) marks two points and shows both (line, value, time) with Δt and ΔT
// between them until Escape, a menu entry or the next measurement clears it. Drawn on the plot's buffered top layer, so following
// the pointer redraws only that layer, never the traces.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QObject>
#include <qcustomplot.h>

namespace vorin {

class PlotReadout : public QObject {
public:
    // The property that marks the items that only follow the pointer (left out of pictures).
    static constexpr const char* HOVER_ONLY = "vorin_hover_only";

    struct Point {
        QCPAxisRect* rect = nullptr;
        double time = 0;
        double value = 0;
        QString name;  // the line's; empty for a point off every line
    };
    // Names the line a graph draws; nothing for a line the readout leaves out.
    using Namer = std::function<std::optional<QString>(const QCPGraph*)>;

    PlotReadout(QCustomPlot* plot, Namer namer);
    ~PlotReadout() override;

    // The readout at a pixel of the widget: the nearest named line's value at that time
    // (interpolated between its points), or the pointer's own coordinates when no line is there.
    std::optional<Point> point_at(const QPointF& pixel) const;

    // The tracker: beside the crosshair, every visible named line's value at the pointer's
    // time, highest first, each in its line's colour, in a column fitted to the plot area.
    void set_tracker(bool on);
    bool tracker() const { return tracker_; }

    void start_measuring();  // the next two left clicks mark the points
    void clear_measurement();
    bool measuring() const { return measuring_; }
    bool has_measurement() const { return second_.has_value(); }
    // The two measured points' times, earlier first; none until both are marked.
    std::optional<std::pair<double, double>> measured_times() const
    {
        if (!first_ || !second_) return std::nullopt;
        return std::make_pair(std::min(first_->time, second_->time), std::max(first_->time, second_->time));
    }
    QString readout_text() const;      // empty while no crosshair shows
    QString measurement_text() const;  // empty until both points are marked
    // Removes every item before the plot's axis rects go away (a rebuilt array).
    void forget_items();

    // How a time reads ("12.50 s" by default; the time of day on a clock axis).
    using TimeText = std::function<QString(double seconds)>;
    void set_time_text(TimeText text);
    // The crosshair's text: the time, then the nearest line's name and value.
    QString describe(const Point& p) const;
    // Both marked points (their lines' names, values and times), then Δt and ΔT.
    QString difference(const Point& a, const Point& b) const;
    static QString seconds_text(double seconds);

private:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void redraw();
    void hover(const QPointF& pixel);
    void hide_crosshair();
    void mark(const QPointF& pixel);
    void draw_measurement();
    void ensure_crosshair(QCPAxisRect* rect);
    void ensure_measurement_items(QCPAxisRect* rect);
    template <typename Item>
    Item* make_item(QCPAxisRect* rect);
    template <typename Item>
    void drop(Item*& item);
    void drop_crosshair();
    struct Row {
        QString name;
        double value;
        QColor colour;
    };
    std::vector<Row> rows_at(QCPAxisRect* rect, double time) const;
    void show_tracker(QCPAxisRect* rect, double time, bool at_left);
    void drop_tracker();
    void drop_measurement_items();

    QCustomPlot* plot_;
    Namer namer_;
    TimeText time_text_ = &PlotReadout::seconds_text;
    QCPLayer* layer_ = nullptr;
    QCPItemStraightLine* vertical_ = nullptr;
    QCPItemStraightLine* horizontal_ = nullptr;
    QCPItemText* label_ = nullptr;
    QCPItemLine* span_ = nullptr;
    QCPItemText* span_label_ = nullptr;
    QCPItemTracer* marks_[2] = {nullptr, nullptr};
    QCPAxisRect* crosshair_rect_ = nullptr;
    QCPAxisRect* measurement_rect_ = nullptr;
    std::vector<QCPItemText*> tracker_rows_;
    QString tracker_text_;
    bool tracker_ = false;
    QPointF pointer_;  // where the crosshair was last asked for
    bool measuring_ = false;
    std::optional<Point> first_, second_;
};

}  // namespace vorin
