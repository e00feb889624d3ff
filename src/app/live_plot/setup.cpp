// Building the live plot: its toolbar, the two plots, the follow controls; and the pieces a
// channel has on the plot (its line, annotation marks, name).
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <qcustomplot.h>

#include "app/live_plot.h"
#include "app/live_plot/whole_run.h"
#include "common/constants.h"
#include "common/helper_thread.h"
#include "plotting/image_buffered_plot.h"
#include "plotting/legend_columns.h"
#include "plotting/plot_readout.h"
#include "plotting/readable_colour.h"
#include "plotting/tick_labels.h"
#include "run/channel_table.h"

namespace vorin {
namespace {

// Builds the widget that draws the live channels and keeps the drawn pieces each one has. The
// constructor makes the toolbar, the single plot and the array plot, then wires channel table
// signals to handlers that create, remove or restyle pieces. Those pieces sit in one map keyed by
// channel id, which both views read, so a channel without an entry is simply skipped. Changes of
// data mostly just mark a channel dirty, while changes of marks or visibility queue a replot
// directly.
const QString CHECKABLE_STYLE = QStringLiteral(
    "QPushButton { background: #f8f8f8; border: 1px solid #ccc; border-radius: 4px; font-size: 12px; padding: 3px 10px; }"
    "QPushButton:checked { background: #1976D2; color: white; border: 1px solid #1565C0; }");

// Made without a parent, like the caption and buttons below: adding it to the toolbar's row hands
// it to the toolbar, which then deletes it.
QFrame* separator()
{
    auto* line = new QFrame();
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setFixedWidth(2);
    return line;
}

QLabel* caption(const QString& text)
{
    auto* label = new QLabel(text);
    label->setStyleSheet(QStringLiteral("font-size: 12px; color: #555;"));
    return label;
}

QPushButton* checkable_button(const QString& text, const char* name)
{
    auto* button = new QPushButton(text);
    button->setObjectName(QString::fromLatin1(name));
    button->setCheckable(true);
    button->setStyleSheet(CHECKABLE_STYLE);
    return button;
}

}  // namespace

// The order matters: both plots must exist before the follow controls and the replot connections
// use them, and the refresh timer starts last, when everything it may touch is in place.
LivePlot::LivePlot(ChannelTable& channels, std::function<ReaderLayout()> layout, std::shared_ptr<Prompter> prompter, QWidget* parent)
    : QWidget(parent), channels(channels), reader_layout_(std::move(layout)), prompter_(std::move(prompter))
{
    graph_container_layout = new QVBoxLayout(this);
    graph_container_layout->setContentsMargins(0, 0, 0, 0);
    graph_container_layout->addWidget(make_toolbar());
    make_single_plot();
    // Both plots share this layout with stretch 1, and only one is visible at a time. A hidden
    // widget takes no room, so the shown one gets all the height under the toolbar.
    graph_container_layout->addWidget(global_graph_widget, 1);
    make_array_plot();
    graph_container_layout->addWidget(array_widget, 1);
    setup_follow_controls();
    // The follow controls are placed again after each replot of either plot, since a replot can
    // move the plot area.
    for (QCustomPlot* plot : {global_graph_widget, array_widget})
        connect(plot, &QCustomPlot::afterReplot, this, &LivePlot::place_follow_controls);
    stretches_ = new StretchReader(this);
    connect(stretches_, &StretchReader::stretch_read, this, [this](int channel_id) {
        // The constructor's parameter hides the member of the same name and is not captured here,
        // so this-> is needed. The channel may have been removed before its read is reported,
        // hence the null check below.
        const ChannelRecord* record = this->channels.find(channel_id);
        mark_dirty(channel_id, record && record->kind == ChannelKind::BlockReference);
        stretch_arrived_ = true;
        if (!stretches_->more_waiting()) redraw_soon();  // one picture when the last one is read
    });
    connect(&channels, &ChannelTable::added, this, &LivePlot::on_channel_added);
    connect(&channels, &ChannelTable::removed, this, &LivePlot::on_channel_removed);
    connect(&channels, &ChannelTable::renamed, this, &LivePlot::on_channel_renamed);
    connect(&channels, &ChannelTable::colour_changed, this, &LivePlot::recolour);
    connect(&channels, &ChannelTable::visibility_changed, this, [this](int channel_id) { show_channel(channel_id); });
    _plot_refresh_timer = new QTimer(this);
    connect(_plot_refresh_timer, &QTimer::timeout, this, &LivePlot::on_refresh_timer);
    _plot_refresh_timer->start(PLOT_UPDATE_INTERVAL);
}

LivePlot::~LivePlot() = default;

bool LivePlot::reading_old_rows() const { return stretches_->busy(); }

QWidget* LivePlot::make_toolbar()
{
    auto* toolbar = new QWidget(this);
    auto* row = new QHBoxLayout(toolbar);
    row->setSpacing(6);
    row->setContentsMargins(2, 2, 2, 2);
    // The object names given here let a widget be found with findChild, so they must stay unique
    // within the window.
    single_view_btn = checkable_button(QStringLiteral("Single"), "single_view_btn");
    array_view_btn = checkable_button(QStringLiteral("Array"), "array_view_btn");
    array_scale_btn = checkable_button(QStringLiteral("Uniform Scale"), "array_scale_btn");
    single_view_btn->setChecked(true);
    array_scale_btn->setChecked(true);
    array_scale_btn->setToolTip(QStringLiteral("Toggle uniform/individual Y-axis scaling across subplots"));
    // Scaling across panels means nothing in the single view; _switch_plot_view shows this button
    // with the array and hides it again.
    array_scale_btn->setVisible(false);
    avg_spinbox = new QSpinBox();
    avg_spinbox->setObjectName(QStringLiteral("avg_spinbox"));
    avg_spinbox->setRange(0, 600);
    avg_spinbox->setSingleStep(1);
    avg_spinbox->setSuffix(QStringLiteral(" s"));
    // Qt shows this text in place of the number at the range's minimum, so 0 reads "Off" and 5
    // reads "5 s". Raising the minimum above 0 would put "Off" on a value that does average.
    avg_spinbox->setSpecialValueText(QStringLiteral("Off"));
    avg_spinbox->setFixedWidth(80);
    avg_spinbox->setToolTip(QStringLiteral("Smooth displayed data over N seconds (0 = off)"));
    // clicked comes from the user only, not from setChecked, so _switch_plot_view can set both
    // buttons without calling itself again. Clicking the button that is already checked unchecks
    // it first; _switch_plot_view checks it again before it returns for an unchanged mode.
    connect(single_view_btn, &QPushButton::clicked, this, [this] { _switch_plot_view(PlotView::Single); });
    connect(array_view_btn, &QPushButton::clicked, this, [this] { _switch_plot_view(PlotView::Array); });
    // The button has already flipped when clicked arrives, so _toggle_array_scale reads the new
    // state from isChecked.
    connect(array_scale_btn, &QPushButton::clicked, this, [this] { _toggle_array_scale(); });
    connect(avg_spinbox, &QSpinBox::valueChanged, this, [this](int v) { _on_avg_seconds_changed(v); });
    // The casts give the list one element type, which the range-for needs. The order here is the
    // order on screen, left to right.
    for (QWidget* part : {static_cast<QWidget*>(caption(QStringLiteral("View:"))), static_cast<QWidget*>(single_view_btn),
                          static_cast<QWidget*>(array_view_btn), static_cast<QWidget*>(separator()),
                          static_cast<QWidget*>(caption(QStringLiteral("Avg:"))), static_cast<QWidget*>(avg_spinbox),
                          static_cast<QWidget*>(separator()), static_cast<QWidget*>(array_scale_btn)})
        row->addWidget(part);
    row->addStretch();
    return toolbar;
}

void LivePlot::make_single_plot()
{
    global_graph_widget = new ImageBufferedPlot(this);
    global_graph_widget->setObjectName(QStringLiteral("single_plot"));
    QCustomPlot* plot = global_graph_widget;
    plot->setBackground(Qt::white);
    // _rebuild_legend alone fills the legend. With automatic adding, each new graph would put
    // itself in as well, hidden lines and wells outside the layout included.
    plot->setAutoAddPlottableToLegend(false);
    plot->setNoAntialiasingOnDrag(true);
    plot->setPlottingHint(QCP::phFastPolylines, true);  // 2 px lines without the costly join geometry
    plot->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    // Which side a note opens to depends on pixel positions, and these change with every zoom,
    // resize or new range, so it is worked out anew before each replot.
    connect(plot, &QCustomPlot::beforeReplot, this, &LivePlot::keep_annotations_inside);
    // The default axis rect sits in row 0; the new row pushes it down to row 1 and leaves row 0
    // free for the title.
    plot->plotLayout()->insertRow(0);
    auto* title = new QCPTextElement(plot, QStringLiteral("All Channels"), QFont(QStringLiteral("sans"), 14));
    title->setTextColor(QColor(QStringLiteral("#1565C0")));
    plot->plotLayout()->addElement(0, 0, title);
    QFont axis_font;
    axis_font.setPixelSize(12);
    for (QCPAxis* axis : {plot->xAxis, plot->yAxis}) {
        axis->setLabelFont(axis_font);
        axis->setLabelColor(QColor(QStringLiteral("#1565C0")));  // the title's blue: one blue for the plot
        axis->grid()->setVisible(true);
        use_even_decimals(axis);
    }
    plot->yAxis->setLabel(QStringLiteral("Temperature (°C)"));
    plot->xAxis->setLabel(QStringLiteral("Time (s)"));
    plot->legend->setVisible(false);  // shown once it has entries
    keep_legend_entries_visible(plot, LegendPlace::Beside, 1);  // beside the data, never over the live edge
    setup_zoom_and_follow(plot);
}

void LivePlot::make_array_plot()
{
    array_widget = new ImageBufferedPlot(this);
    array_widget->setObjectName(QStringLiteral("array_plot"));
    array_widget->setBackground(Qt::white);
    // A new QCustomPlot comes with its own axis rect. It goes away here, and with it the plot's
    // default axes and legend, so code for the array must reach axes through the panels' rects.
    array_widget->plotLayout()->clear();
    array_widget->setAutoAddPlottableToLegend(false);
    array_widget->setPlottingHint(QCP::phFastPolylines, true);
    // Label fitting depends on the viewport's size and the time range, so it runs before each
    // replot and also follows a resize.
    connect(array_widget, &QCustomPlot::beforeReplot, this, &LivePlot::fit_array_labels);
    // Starts hidden to match the checked Single button. The panels are not built until the array
    // is first shown.
    array_widget->setVisible(false);
    setup_array_zoom();
}

void LivePlot::stop_refresh_timer() { _plot_refresh_timer->stop(); }

// Later rules override earlier ones: the kind picks the base pen, then the dash or width, and a
// valid colour in the record replaces only the colour. A derived channel with a chosen colour
// therefore keeps its width of 2. Without a record the kind is taken from the id alone.
QPen LivePlot::pen_of(int channel_id) const
{
    const ChannelRecord* record = channels.find(channel_id);
    const ChannelKind kind = record ? record->kind : kind_of_channel(channel_id);
    QPen pen = kind == ChannelKind::BlockReference ? block_pen(channel_id) : well_pen(channel_id);
    if (kind == ChannelKind::BoardTemperature) pen.setStyle(Qt::DashLine);
    if (kind == ChannelKind::Derived) pen.setWidth(2);
    if (record && record->colour.isValid()) pen.setColor(record->colour);
    return pen;
}

// The channel must already be in the table with a controller, which is used here without a check.
// The array gets no panel at this point; panels are made only by _build_array_view.
void LivePlot::on_channel_added(int channel_id)
{
    on_channel_removed(channel_id);  // a channel made again starts with new pieces
    const QString name = channels.controller(channel_id)->channel_name().value_or(QString());
    QCPGraph* line = make_line(global_graph_widget, global_graph_widget->axisRect(), pen_of(channel_id), name);
    // Indexing creates the map entry. From here on pieces() finds the channel, and the other
    // methods stop ignoring it.
    pieces_[channel_id].line = line;
    // A derived trace of another unit than °C (a rate) reads on an axis of its own, at the right.
    if (const ChannelRecord* record = channels.find(channel_id);
        record && !record->unit.isEmpty() && record->unit != QStringLiteral("°C")) {
        line->setValueAxis(global_graph_widget->yAxis2);
        global_graph_widget->yAxis2->setLabel(record->unit);
    }
    // Comes last because it needs the stored line: it sets visibility from the table and the
    // reader layout, then rebuilds the legend.
    show_channel(channel_id);
}

// Removing an item or graph from its plot deletes it, so the map entry holding the pointers must
// go in the same call. An unknown id does nothing, which lets on_channel_added call this for a
// channel that is new.
void LivePlot::on_channel_removed(int channel_id)
{
    const auto it = pieces_.find(channel_id);
    if (it == pieces_.end()) return;
    for (QCPAbstractItem* mark : it->second.annotations) global_graph_widget->removeItem(mark);
    if (it->second.line) global_graph_widget->removeGraph(it->second.line);
    // Its panel goes with the next rebuild of the array; its lines over other panels now.
    for (auto& [well, other] : pieces_) {
        const auto overlay = other.panel.block_lines.find(channel_id);
        if (overlay == other.panel.block_lines.end()) continue;
        array_widget->removeGraph(overlay->second);
        other.panel.block_lines.erase(overlay);
    }
    // Null until the array view has been built, and for channels that have no panel of their own.
    if (it->second.panel.line) array_widget->removeGraph(it->second.panel.line);
    pieces_.erase(it);
    stretches_->forget(channel_id);
    _dirty_channels.erase(channel_id);
    // Must follow the erase, because the legend is built by walking the map and would otherwise
    // reach the deleted line.
    _rebuild_legend();
}

void LivePlot::on_channel_renamed(int channel_id, const QString& name)
{
    ChannelPieces* own = pieces(channel_id);
    if (!own || !own->line) return;
    own->line->setName(name);
    _rebuild_legend();
}

// Null for a channel that has no entry. The pointer must not be kept across calls:
// on_channel_removed erases the entry it points to.
LivePlot::ChannelPieces* LivePlot::pieces(int channel_id)
{
    const auto it = pieces_.find(channel_id);
    return it == pieces_.end() ? nullptr : &it->second;
}

const LivePlot::ChannelPieces* LivePlot::pieces(int channel_id) const
{
    const auto it = pieces_.find(channel_id);
    return it == pieces_.end() ? nullptr : &it->second;
}

QCPGraph* LivePlot::line(int channel_id) const
{
    const ChannelPieces* own = pieces(channel_id);
    return own ? own->line : nullptr;
}

// Null until _build_array_view gives the channel a panel. Each rebuild first resets all panels, so
// a rect fetched earlier is stale afterwards.
QCPAxisRect* LivePlot::panel(int channel_id) const
{
    const ChannelPieces* own = pieces(channel_id);
    return own ? own->panel.rect : nullptr;
}

// Empty before the array is first built, which callers such as _apply_array_scaling take as
// nothing to do. Panels stay listed after a switch back to the single view.
std::vector<int> LivePlot::panel_ids() const
{
    std::vector<int> out;
    for (const auto& [id, own] : pieces_)
        if (own.panel.rect) out.push_back(id);
    return out;
}

QCPAxisRect* LivePlot::first_panel() const
{
    for (const auto& [id, own] : pieces_)
        if (own.panel.rect) return own.panel.rect;
    return nullptr;
}

// Assigning an empty smoother frees its buffers. This happens when averaging is turned off and
// when a run starts over.
void LivePlot::reset_smoothers()
{
    for (auto& [id, own] : pieces_) own.smoother = {};
}

// Adds two items, a dashed vertical line at the time and a boxed note at the point. An unknown
// channel is ignored.
void LivePlot::add_annotation(int channel_id, double time, double value, const QString& note)
{
    ChannelPieces* own = pieces(channel_id);
    if (!own) return;
    // The drawn line's pen is preferred because recolour changes it directly; pen_of serves only
    // when there is no line.
    QPen pen = own->line ? own->line->pen() : pen_of(channel_id);
    pen.setWidth(1);
    pen.setStyle(Qt::DashLine);
    auto* line = new QCPItemStraightLine(global_graph_widget);
    line->setPen(pen);
    // A straight line item runs on endlessly through its two points. With the same time and
    // different values it is vertical over the full height, whatever the value range, so 0 and 1
    // are not temperatures to keep in view.
    line->point1->setCoords(time, 0);
    line->point2->setCoords(time, 1);
    auto* text = new QCPItemText(global_graph_widget);
    text->setText(note);
    text->setColor(readable_on(pen.color(), Qt::white));  // a light well colour stays readable
    // Only a starting side: keep_annotations_inside chooses again before each replot.
    text->setPositionAlignment(Qt::AlignLeft | Qt::AlignBottom);
    text->position->setCoords(time, value);
    // Readable over the traces: a light box edged in the well's colour.
    text->setBrush(QColor(255, 255, 255, 230));
    text->setPen(QPen(pen.color(), 1));
    text->setPadding(QMargins(4, 2, 4, 2));
    // A mark added to a hidden channel starts hidden too. show_channel touches marks only when the
    // line's visibility changes, so it would not correct a wrong start.
    line->setVisible(own->line ? own->line->visible() : true);
    text->setVisible(line->visible());
    // Line and note go into one list; recolour tells them apart by type, and removing or clearing
    // the channel deletes both.
    own->annotations << line << text;
    global_graph_widget->replot(QCustomPlot::rpQueuedReplot);
}

// Replaces the whole set of marks, so an empty map just removes them. Channels without a line are
// passed over.
void LivePlot::set_onset_marks(const std::map<int, double>& onsets)
{
    for (QCPAbstractItem* mark : onset_marks_) global_graph_widget->removeItem(mark);
    // The items were just deleted, so their pointers must leave the list before new ones are
    // added.
    onset_marks_.clear();
    for (const auto& [id, time] : onsets) {
        const ChannelPieces* own = pieces(id);
        if (!own || !own->line) continue;
        QPen pen = own->line->pen();
        pen.setWidth(1);
        pen.setStyle(Qt::DotLine);
        auto* line = new QCPItemStraightLine(global_graph_widget);
        line->setPen(pen);
        line->point1->setCoords(time, 0);
        line->point2->setCoords(time, 1);
        auto* label = new QCPItemText(global_graph_widget);
        label->position->setTypeX(QCPItemPosition::ptPlotCoords);
        // Time stays in plot coordinates while the height is a fraction of the plot area, counted
        // from the top. At 0.02 in an area 400 px high the label sits 8 px down, and zooming the
        // temperature axis does not move it.
        label->position->setTypeY(QCPItemPosition::ptAxisRectRatio);
        label->position->setCoords(time, 0.02);
        label->setPositionAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setText(QStringLiteral("▲ ") + own->line->name() + QStringLiteral(" onset"));
        label->setColor(readable_on(pen.color(), Qt::white));
        label->setBrush(QColor(255, 255, 255, 210));
        for (QCPAbstractItem* item : {static_cast<QCPAbstractItem*>(line), static_cast<QCPAbstractItem*>(label)}) {
            item->setVisible(own->line->visible());
            onset_marks_ << item;
        }
    }
    global_graph_widget->replot(QCustomPlot::rpQueuedReplot);
}

// Empties the channel but keeps its entry, line and panel, so new samples can be drawn without
// adding it again.
void LivePlot::clear_channel(int channel_id)
{
    ChannelPieces* own = pieces(channel_id);
    if (!own) return;
    if (own->line) own->line->data()->clear();
    own->earlier = {};
    stretches_->forget(channel_id);
    for (QCPAbstractItem* mark : own->annotations) global_graph_widget->removeItem(mark);
    // Without this, show_channel and recolour would go on using the deleted marks.
    own->annotations.clear();
    global_graph_widget->replot(QCustomPlot::rpQueuedReplot);
}

// Nothing is drawn here: the points are moved into the entry and the channel is marked dirty for a
// later redraw.
void LivePlot::set_earlier_shape(int channel_id, Series points)
{
    ChannelPieces* own = pieces(channel_id);
    if (!own) return;
    own->earlier = std::move(points);
    mark_dirty(channel_id, kind_of_channel(channel_id) == ChannelKind::BlockReference);
}

// Refills the single view's line only; the channel's line in the array is left as it is.
void LivePlot::reload_line(int channel_id)
{
    const ChannelPieces* own = pieces(channel_id);
    const ChannelController* controller = channels.controller(channel_id);
    if (!own || !own->line || !controller) return;
    set_line_data(own->line, *controller, true);
}

// Ids are held in a set, so marking one channel many times costs one redraw. Passing false never
// lowers the block flag; only clear_dirty does.
void LivePlot::mark_dirty(int channel_id, bool block_reference)
{
    _dirty_channels.insert(channel_id);
    if (block_reference) _dirty_block = true;
}

void LivePlot::clear_dirty()
{
    _dirty_channels.clear();
    _dirty_block = false;
}

// Resets the drawing state between runs but leaves the channels, their lines and their marks in
// place; clear_channel is what empties those.
void LivePlot::start_over()
{
    reset_smoothers();
    stretches_->forget_all();
    for (auto& [id, own] : pieces_) own.earlier = {};
    last_drawing_.invalidate();  // the next batch draws
    // Minus infinity lies below every sample time, so the first sample of the new run counts as
    // newer even when its clock starts at 0 again.
    drawn_newest_time_ = -std::numeric_limits<double>::infinity();
}

// Visibility comes first, since a well's id must be below the layout's channel count: going from 8
// channels to 4 hides wells 4 to 7. The array is rebuilt only while shown, because switching to it
// builds it anyway.
void LivePlot::reader_layout_changed()
{
    for (const auto& [id, own] : pieces_) show_channel(id);
    if (plot_view_mode == PlotView::Array) _build_array_view();  // the panels follow the configuration
    _rebuild_legend();
}

void LivePlot::set_paused(bool now_paused)
{
    paused = now_paused;
    show_collection_state();
}

QCustomPlot* LivePlot::shown_plot() const { return plot_view_mode == PlotView::Array ? array_widget : global_graph_widget; }

}  // namespace vorin
