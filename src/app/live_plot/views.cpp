// The two views, the array's panels and scaling, averaging, visibility, annotation marks and
// the legend.
#include <algorithm>
#include <limits>

#include <QPushButton>
#include <qcustomplot.h>

#include "app/live_plot.h"
#include "plotting/plot_readout.h"
#include "plotting/readable_colour.h"
#include "plotting/tick_labels.h"
#include "run/channel_table.h"

namespace vorin {
namespace {

constexpr const char* FULL_TITLE = "vorin_full_title";

// How many labels of `size` px fit along `length` px with room between them (0: not even two).
int labels_that_fit(int length, int size)
{
    const int fit = length / std::max(1, size);
    return fit >= 2 ? fit : 0;
}

QString panel_title(const ChannelController& c)
{
    return c.channel_name() && !c.channel_name()->isEmpty() ? *c.channel_name() : QStringLiteral("Ch %1").arg(c.channel_id());
}

}  // namespace

void LivePlot::_switch_plot_view(PlotView mode)
{
    single_view_btn->setChecked(mode == PlotView::Single);
    array_view_btn->setChecked(mode == PlotView::Array);
    if (mode == plot_view_mode) return;
    plot_view_mode = mode;
    if (mode == PlotView::Single) {
        global_graph_widget->setVisible(true);
        array_widget->setVisible(false);
        array_scale_btn->setVisible(false);
        if (!single_view_auto_range_ && held_keys_) global_graph_widget->xAxis->setRange(held_keys_->first, held_keys_->second);
        _rebuild_legend();
        for (int id : channels.ids_of(ChannelKind::BlockReference)) _dirty_channels.insert(id);
        _dirty_block = true;
        global_graph_widget->replot(QCustomPlot::rpQueuedReplot);
    } else {
        global_graph_widget->setVisible(false);
        array_widget->setVisible(true);
        array_scale_btn->setVisible(true);
        _build_array_view();
    }
    place_follow_controls();
}

void LivePlot::_build_array_view()
{
    if (array_readout_) array_readout_->forget_items();  // its items live on the panels going away
    array_widget->clearGraphs();
    array_widget->plotLayout()->clear();
    for (auto& [id, own] : pieces_) own.panel = {};
    const ReaderLayout layout = reader_layout_();
    const int count = layout.channel_count;
    const int columns = std::max(1, layout.columns);
    const std::vector<int> overlays = channels.ids_of(ChannelKind::BlockReference);
    // Panels share their side margins, so plot areas line up whatever their labels' widths.
    auto* margins = new QCPMarginGroup(array_widget);
    for (int id = 0; id < count; ++id) {
        const ChannelRecord* record = channels.find(id);
        ChannelPieces* own = pieces(id);
        if (!record || !own) continue;
        auto* panel = new QCPLayoutGrid();
        array_widget->plotLayout()->addElement(id / columns, id % columns, panel);
        auto* title = new QCPTextElement(array_widget, panel_title(*record->controller));
        title->setProperty(FULL_TITLE, title->text());
        auto* rect = new QCPAxisRect(array_widget);
        panel->addElement(0, 0, title);
        panel->addElement(1, 0, rect);
        panel->setRowStretchFactor(0, 0.01);
        rect->axis(QCPAxis::atLeft)->setLabel(QStringLiteral("°C"));
        rect->axis(QCPAxis::atBottom)->setLabel(time_axis_mode_ == TimeAxis::Clock ? QString() : QStringLiteral("s"));
        rect->setMarginGroup(QCP::msLeft | QCP::msRight, margins);
        connect_panel_time_axis(rect);
        rect->axis(QCPAxis::atLeft)->ticker()->setTickCount(4);
        for (QCPAxis* axis : rect->axes()) {
            axis->grid()->setPen(QPen(QColor(0, 0, 0, 77), 0, Qt::DotLine));
            use_even_decimals(axis);
        }
        apply_time_axis(rect->axis(QCPAxis::atBottom));
        QCPGraph* line = make_line(array_widget, rect, pen_of(id));
        set_line_data(line, *record->controller, true);
        own->panel.rect = rect;
        own->panel.line = line;
        for (int overlay : overlays) {
            const ChannelController& reference = *channels.controller(overlay);
            QCPGraph* over = make_line(array_widget, rect, pen_of(overlay));
            over->setName(reference.channel_name().value_or(QString()));
            if (!reference.temp_data().empty()) set_line_data(over, reference, false);
            own->panel.block_lines[overlay] = over;
        }
    }
    // A well the user hid stays hidden in a rebuilt grid.
    for (int id : panel_ids()) show_channel(id);
    _apply_array_scaling();
    rescale_array_time_axes();
    array_widget->replot(QCustomPlot::rpQueuedReplot);
}

void LivePlot::_apply_array_scaling()
{
    const std::vector<int> panels = panel_ids();
    if (panels.empty()) return;
    if (locked_values_) {
        for (int id : panels) panel(id)->axis(QCPAxis::atLeft)->setRange(locked_values_->first, locked_values_->second);
        return;
    }
    if (!array_uniform_scale) {
        for (int id : panels) panel(id)->axis(QCPAxis::atLeft)->rescale(true);
        return;
    }
    double low = std::numeric_limits<double>::infinity(), high = -low;
    // Within a time window, only its samples count (times are nearly in order).
    const auto keys = prepared_keys();
    const double from = keys ? keys->first : -std::numeric_limits<double>::infinity();
    auto take = [&](const ChannelController& c) {
        const double* times = c.time_data().data();
        const std::size_t first = static_cast<std::size_t>(std::lower_bound(times, times + c.time_data().size(), from) - times);
        for (std::size_t i = first; i < c.temp_data().size(); ++i) {
            low = std::min(low, c.temp_data()[i]);
            high = std::max(high, c.temp_data()[i]);
        }
    };
    for (const auto& [id, record] : channels)
        if (panel(id) || record.kind == ChannelKind::BlockReference) take(*record.controller);
    if (!(low <= high)) return;
    const double padding = std::max(0.5, (high - low) * 0.05);
    for (int id : panels) panel(id)->axis(QCPAxis::atLeft)->setRange(low - padding, high + padding);
}

void LivePlot::rescale_array_time_axes()
{
    const std::optional<std::pair<double, double>> keys = prepared_keys();
    for (int id : panel_ids()) {
        QCPAxis* time = panel(id)->axis(QCPAxis::atBottom);
        if (keys)
            time->setRange(keys->first, keys->second);
        else
            time->rescale(true);
    }
    fit_array_labels();
}

// The time axis's tick count whose labels fit across `width` (0: none fit), measured with as
// many decimals as the step of that count needs ("7.5 10.0 12.5" is wider than "8 10 13").
int LivePlot::time_labels_that_fit(const QCPRange& range, const QFontMetrics& font, int width) const
{
    const double end = std::max(std::abs(range.lower), std::abs(range.upper));
    if (time_axis_mode_ == TimeAxis::Clock) {
        const int across = labels_that_fit(width, font.horizontalAdvance(time_text(end)) + 10);
        return across > 0 ? std::clamp(across, 2, 6) : 0;
    }
    for (int count = 6; count >= 2; --count) {
        const double step = EvenDecimalsTicker::step_for(range, count);
        if (!(step > 0) || !std::isfinite(range.size())) return 0;
        const int decimals = EvenDecimalsTicker::decimals_for_step(step);
        const double labels = std::floor(range.size() / step) + 1;
        if (labels <= labels_that_fit(width, font.horizontalAdvance(QString::number(end, 'f', decimals)) + 10)) return count;
    }
    return 0;
}

void LivePlot::fit_array_labels()
{
    // Small panels (the smallest window, a high-density screen) keep only the labels that fit:
    // fewer ticks, none rather than labels printed over each other, titles elided to the panel.
    // Measured on the whole panel, which labels do not change, so the choice is stable.
    // Each panel's share of the plot, from the grid alone: what is drawn inside never changes it.
    constexpr int LEFT_AND_RIGHT = 64, TITLE_AND_BOTTOM = 64;  // margins, axis labels and title
    const auto [count, columns, rows] = reader_layout_();
    if (columns <= 0 || rows <= 0) return;
    const QSize share(array_widget->viewport().width() / columns, array_widget->viewport().height() / rows);
    for (int id : panel_ids()) {
        QCPAxisRect* rect = panel(id);
        auto* panel = qobject_cast<QCPLayoutGrid*>(rect->layout());
        if (!panel || share.width() <= 0) continue;
        QCPAxis* time = rect->axis(QCPAxis::atBottom);
        QCPAxis* temperature = rect->axis(QCPAxis::atLeft);
        const QFontMetrics tick_font(time->tickLabelFont());
        const int across = time_labels_that_fit(time->range(), tick_font, share.width() - LEFT_AND_RIGHT);
        time->setTickLabels(across > 0);
        time->ticker()->setTickCount(std::max(across, 2));
        const int down = labels_that_fit(share.height() - TITLE_AND_BOTTOM, tick_font.height() + 6);
        temperature->setTickLabels(down > 0);
        temperature->ticker()->setTickCount(std::clamp(down, 2, 4));
        auto* title = qobject_cast<QCPTextElement*>(panel->element(0, 0));
        if (!title) continue;
        const QString full = title->property(FULL_TITLE).toString();
        const QString shown = QFontMetrics(title->font()).elidedText(full, Qt::ElideRight, std::max(0, share.width() - 12));
        if (title->text() != shown) title->setText(shown);
    }
}

void LivePlot::_toggle_array_scale()
{
    array_uniform_scale = array_scale_btn->isChecked();
    array_scale_btn->setText(array_uniform_scale ? QStringLiteral("Uniform Scale") : QStringLiteral("Individual Scale"));
    _apply_array_scaling();
    array_widget->replot(QCustomPlot::rpQueuedReplot);
}

void LivePlot::_on_avg_seconds_changed(double seconds)
{
    averaging_seconds = seconds;
    if (seconds <= 0) reset_smoothers();  // their buffers hold three copies of every series
    for (int id = 0; id < reader_layout_().channel_count; ++id) _dirty_channels.insert(id);
    for (int id : channels.ids_of(ChannelKind::BlockReference)) _dirty_channels.insert(id);
}

bool LivePlot::in_layout(int channel_id) const
{
    const ChannelRecord* record = channels.find(channel_id);
    return record && (record->kind != ChannelKind::Well || channel_id < reader_layout_().channel_count);
}

void LivePlot::show_channel(int channel_id)
{
    ChannelPieces* own = pieces(channel_id);
    if (!own) return;
    const bool visible = channels.visible(channel_id) && in_layout(channel_id);
    if (own->line && own->line->visible() != visible) {
        own->line->setVisible(visible);
        for (QCPAbstractItem* mark : own->annotations) mark->setVisible(visible);
        global_graph_widget->replot(QCustomPlot::rpQueuedReplot);
    }
    if (QCPAxisRect* rect = own->panel.rect) {
        // The whole panel: its title above the plot area too.
        if (auto* grid = qobject_cast<QCPLayoutGrid*>(rect->layout())) {
            for (int i = 0; i < grid->elementCount(); ++i)
                if (QCPLayoutElement* element = grid->elementAt(i)) element->setVisible(visible);
        }
        rect->setVisible(visible);
        array_widget->replot(QCustomPlot::rpQueuedReplot);
    }
    _rebuild_legend();  // the legend lists what is drawn, at once
}

void LivePlot::recolour(int channel_id, const QColor& colour)
{
    ChannelPieces* own = pieces(channel_id);
    if (!own || !colour.isValid()) return;
    for (QCPGraph* line : {own->line, own->panel.line}) {
        if (!line) continue;
        QPen pen = line->pen();
        pen.setColor(colour);
        line->setPen(pen);
    }
    for (QCPAbstractItem* mark : own->annotations) {
        if (auto* note = qobject_cast<QCPItemText*>(mark)) {
            note->setColor(readable_on(colour, Qt::white));
            note->setPen(QPen(colour, 1));
        } else if (auto* line = qobject_cast<QCPItemStraightLine*>(mark)) {
            QPen pen = line->pen();
            pen.setColor(colour);
            line->setPen(pen);
        }
    }
    global_graph_widget->replot(QCustomPlot::rpQueuedReplot);
    array_widget->replot(QCustomPlot::rpQueuedReplot);
}

void LivePlot::keep_annotations_inside()
{
    // The note's corner stays at its point; its box opens to whichever side keeps it inside the
    // plot area (at the live edge, to the left; near the top, downwards).
    const QRect area = global_graph_widget->axisRect()->rect();
    for (const auto& [id, own] : pieces_)
        for (QCPAbstractItem* item : own.annotations) {
            auto* text = qobject_cast<QCPItemText*>(item);
            if (!text) continue;
            const QPointF at = text->position->pixelPosition();
            const QMargins pad = text->padding();
            const QSize size = QFontMetrics(text->font()).size(0, text->text()) + QSize(pad.left() + pad.right(), pad.top() + pad.bottom());
            const Qt::Alignment horizontal = at.x() + size.width() > area.right() ? Qt::AlignRight : Qt::AlignLeft;
            const Qt::Alignment vertical = at.y() - size.height() < area.top() ? Qt::AlignTop : Qt::AlignBottom;
            text->setPositionAlignment(horizontal | vertical);
        }
}

namespace {

// A hidden line's entry: still there to be clicked back, drawn faded.
class HiddenLineEntry : public QCPPlottableLegendItem {
public:
    using QCPPlottableLegendItem::QCPPlottableLegendItem;

protected:
    void draw(QCPPainter* painter) override
    {
        painter->setOpacity(0.3);
        QCPPlottableLegendItem::draw(painter);
        painter->setOpacity(1.0);
    }
};

}  // namespace

void LivePlot::_rebuild_legend()
{
    QCPLegend* legend = global_graph_widget->legend;
    legend->clearItems();
    const int count = reader_layout_().channel_count;
    for (const auto& [id, own] : pieces_) {
        const ChannelRecord* record = channels.find(id);
        QCPGraph* line = own.line;
        if (!record || !line) continue;
        const bool well = id < count;
        const bool reference = record->kind != ChannelKind::Well;
        if (!(well || reference)) continue;
        // A well the user hid keeps its entry (a click brings it back); a well the reader
        // does not have, or a hidden block reference line, has none.
        const bool hidden_by_user = !record->visible && record->kind != ChannelKind::BlockReference;
        if (!line->visible() && !hidden_by_user) continue;
        line->setName(record->controller->channel_name().value_or(QString()));
        if (line->visible()) line->addToLegend(legend);
        else legend->addItem(new HiddenLineEntry(legend, line));
    }
    legend->setVisible(legend->itemCount() > 0);  // no empty box before the first channel
    global_graph_widget->replot(QCustomPlot::rpQueuedReplot);
}

}  // namespace vorin
