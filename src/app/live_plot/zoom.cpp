// Zoom and follow, readout and measure, in the single and the array view.
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <qcustomplot.h>

#include "app/live_plot.h"
#include "plotting/plot_image.h"
#include "plotting/plot_readout.h"
#include "run/channel_table.h"
#include "widgets/prompter.h"

namespace vorin {

// Entries depend on the state at the moment of building: Clear Measurement appears only with a
// measurement made or under way, Follow live only while the range is held. The menu is therefore
// built afresh for each opening.
std::unique_ptr<QMenu> LivePlot::build_plot_menu(QCustomPlot* plot, const QString& base_name)
{
    auto menu = std::make_unique<QMenu>(plot);
    add_image_actions(
        menu.get(), plot, base_name,
        [this](const QString& title, const QString& proposed, const QString& filters, SaveChosen chosen) {
            prompter_->save_file(this, title, proposed, filters, std::move(chosen));
        },
        [this](const QString& outcome) { emit status_message(outcome); }, folders_);
    menu->addSeparator();
    // A plot other than the single view's counts as the array's. The readout is looked up when the
    // menu opens, because the setup methods install the menu before they make the readout; without
    // one, its entries are left out.
    PlotReadout* readout = plot == global_graph_widget ? single_readout_ : array_readout_;
    if (readout) {
        menu->addAction(QStringLiteral("Measure"), readout, &PlotReadout::start_measuring);
        if (readout->has_measurement() || readout->measuring())
            menu->addAction(QStringLiteral("Clear Measurement"), readout, &PlotReadout::clear_measurement);
        QAction* tracker = menu->addAction(QStringLiteral("Tracker"));
        tracker->setCheckable(true);
        tracker->setChecked(readout->tracker());
        // Connected after setChecked, so showing the present state in the entry does not itself
        // call set_tracker.
        connect(tracker, &QAction::toggled, readout, &PlotReadout::set_tracker);
    }
    if (!single_view_auto_range_) menu->addAction(QStringLiteral("Follow live"), this, &LivePlot::follow_live);
    add_navigation_entries(menu.get());
    return menu;
}

void LivePlot::install_plot_menu(QCustomPlot* plot, const QString& base_name)
{
    plot->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(plot, &QWidget::customContextMenuRequested, this, [this, plot, base_name](const QPoint& at) {
        // popup() returns at once, so the unique_ptr has to let the menu go here: kept, it would
        // delete the menu as the handler ends, before it could be used. WA_DeleteOnClose takes
        // over the deleting.
        QMenu* menu = build_plot_menu(plot, base_name).release();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(plot->mapToGlobal(at));
    });
}

// The name a readout gives a line: its channel's, or "Ch {id}" for an unnamed one.
// Block references drawn over the array's panels are not named there.
std::optional<QString> LivePlot::readout_name(const QCPGraph* graph) const
{
    for (const auto& [id, own] : pieces_) {
        if (graph != own.line && graph != own.panel.line) continue;
        const ChannelController* controller = channels.controller(id);
        const QString name = controller ? controller->channel_name().value_or(QString()) : QString();
        return name.isEmpty() ? QStringLiteral("Ch ") + QString::number(id) : name;
    }
    return std::nullopt;
}

void LivePlot::setup_follow_controls()
{
    follow_live_btn_ = new QPushButton(QStringLiteral("\u25B6  Follow live"), this);
    follow_live_btn_->setToolTip(QStringLiteral("Back to the newest data with automatic ranges (Home, or double-click)"));
    follow_live_btn_->setStyleSheet(
        QStringLiteral("QPushButton { background: #1976D2; color: white; font-weight: bold; border: 1px solid #1565C0; border-radius: 4px; "
                       "padding: 4px 10px; } QPushButton:hover { background: #1565C0; }"));
    follow_live_btn_->setObjectName(QStringLiteral("follow_live_btn"));
    follow_live_btn_->hide();
    connect(follow_live_btn_, &QPushButton::clicked, this, &LivePlot::follow_live);
    following_label_ = new QLabel(this);
    following_label_->setObjectName(QStringLiteral("following_label"));
    following_label_->setAttribute(Qt::WA_TransparentForMouseEvents);
    show_collection_state();  // places the controls too
}

// At the right end of the graph toolbar, where nothing else is: over neither data nor titles,
// in both views and at any window size.
void LivePlot::place_follow_controls()
{
    if (!follow_live_btn_) return;
    const QRect toolbar = graph_container_layout->itemAt(0)->geometry();
    for (QWidget* control : {static_cast<QWidget*>(follow_live_btn_), static_cast<QWidget*>(following_label_)}) {
        // Called after every replot: a control already in place is left alone, so it does not
        // repaint ten times a second for nothing.
        if (control->size() != control->sizeHint()) control->adjustSize();
        // Eight pixels from the right edge, centred on the toolbar's height: in a widget 800 wide,
        // a control of 120 × 24 and a toolbar centred at y 20 give (672, 8).
        const QPoint place(width() - control->width() - 8, toolbar.center().y() - control->height() / 2);
        if (control->pos() == place) continue;
        control->move(place);
        control->raise();
    }
    // One of the two is shown at a time: the button while the range is held, the label while
    // following. isVisibleTo(this) answers for the control itself even while the window is hidden,
    // when isVisible() would say false for both.
    if (follow_live_btn_->isVisibleTo(this) == single_view_auto_range_) follow_live_btn_->setVisible(!single_view_auto_range_);
    if (following_label_->isVisibleTo(this) != single_view_auto_range_) following_label_->setVisible(single_view_auto_range_);
}

// The first case that holds decides: a saved run hides a pause, and a pause hides a missing
// reader. receiving_ therefore matters only for a live run that is not paused.
void LivePlot::show_collection_state()
{
    if (!following_label_) return;
    // Paused, nothing new arrives: the label says so instead of "Live"; so it does while no
    // sample arrives (no reader, or a quiet one).
    if (saved_run_) {
        following_label_->setText(QStringLiteral("\u25A3 Saved run") + window_label());
        following_label_->setToolTip(QStringLiteral("A run opened from a file: nothing new arrives"));
        following_label_->setStyleSheet(QStringLiteral("QLabel { color: #455A64; font-weight: bold; padding: 2px 6px; }"));
    } else if (paused) {
        following_label_->setText(QStringLiteral("\u23F8 Paused"));
        following_label_->setToolTip(QStringLiteral("Data collection is paused"));
        following_label_->setStyleSheet(QStringLiteral("QLabel { color: #E65100; font-weight: bold; padding: 2px 6px; }"));
    } else if (!receiving_) {
        following_label_->setText(QStringLiteral("\u25CB Waiting for data") + window_label());
        following_label_->setToolTip(QStringLiteral("No samples are arriving from a reader"));
        following_label_->setStyleSheet(QStringLiteral("QLabel { color: #757575; font-weight: bold; padding: 2px 6px; }"));
    } else {
        following_label_->setText(QStringLiteral("\u25CF Live") + window_label());
        following_label_->setToolTip(QStringLiteral("The view follows the newest data"));
        following_label_->setStyleSheet(QStringLiteral("QLabel { color: #2E7D32; font-weight: bold; padding: 2px 6px; }"));
    }
    // The new text may be wider or narrower, and the label is aligned by its right end, so it has
    // to be placed again.
    place_follow_controls();
}

void LivePlot::show_saved_run()
{
    saved_run_ = true;
    show_collection_state();
}

void LivePlot::set_receiving(bool receiving)
{
    if (receiving == receiving_) return;
    receiving_ = receiving;
    show_collection_state();
}

// QCustomPlot emits these mouse signals before it acts on the event itself. So the handlers can
// still choose the drag and wheel mode for the event at hand, and following has ended before the
// range moves, which lets hold_time_range take the new range.
void LivePlot::connect_zoom_gestures(QCustomPlot* plot)
{
    plot->setSelectionRectMode(QCP::srmNone);
    connect(plot, &QCustomPlot::mousePress, this, [plot](QMouseEvent* event) {
        // Shift+drag draws a box to zoom into; a plain drag pans.
        plot->setSelectionRectMode(event->modifiers() & Qt::ShiftModifier ? QCP::srmZoom : QCP::srmNone);
    });
    connect(plot, &QCustomPlot::mouseMove, this, [this](QMouseEvent* event) {
        // A press alone leaves the view live; it takes a move with the left button down to hold
        // the range.
        if (event->buttons() & Qt::LeftButton) stop_following();
    });
    connect(plot, &QCustomPlot::mouseWheel, this, [this, plot](QWheelEvent* event) {
        const bool temperature = event->modifiers() & Qt::ControlModifier;
        for (QCPAxisRect* rect : plot->axisRects()) rect->setRangeZoom(temperature ? Qt::Vertical : Qt::Horizontal);
        if (temperature && locked_values_ && single_view_auto_range_) {
            // The wheel changes the locked range; the time axis goes on following. The plot
            // zooms after this signal, so the new range is read once it has.
            QPointer<QCPAxisRect> rect = plot->axisRectAt(event->position());
            // Queued to run after the plot's own zoom. The QPointer becomes null if the axis rect
            // is deleted in the meantime, where a plain pointer would dangle.
            QMetaObject::invokeMethod(this, [this, rect] { take_locked_range_from(rect); }, Qt::QueuedConnection);
            return;
        }
        stop_following();
    });
    connect(plot, &QCustomPlot::mouseDoubleClick, this, &LivePlot::follow_live);
    auto* home = new QShortcut(QKeySequence(Qt::Key_Home), plot);
    // Both plots get a Home shortcut of their own, so each is limited to its plot and the plot's
    // children; window-wide, the two could be ambiguous and neither would fire.
    home->setContext(Qt::WidgetWithChildrenShortcut);
    connect(home, &QShortcut::activated, this, &LivePlot::follow_live);
}

void LivePlot::setup_zoom_and_follow(QCustomPlot* plot)
{
    install_plot_menu(plot, QStringLiteral("single-view"));
    connect_zoom_gestures(plot);
    connect(plot->xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this, &LivePlot::hold_time_range);
    single_readout_ = new PlotReadout(plot, [this](const QCPGraph* g) { return readout_name(g); });
    connect(plot, &QCustomPlot::legendClick, this, [this](QCPLegend*, QCPAbstractLegendItem* item, QMouseEvent* event) {
        if (const std::optional<int> id = channel_of_legend_item(item); id && event->button() == Qt::LeftButton)
            legend_entry_clicked(*id, event->modifiers() & Qt::ControlModifier);
    });
}

// No range signal is connected here as it is for the single view: each panel has its own time
// axis, which connect_panel_time_axis handles.
void LivePlot::setup_array_zoom()
{
    install_plot_menu(array_widget, QStringLiteral("array-view"));
    array_widget->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    connect_zoom_gestures(array_widget);
    array_readout_ = new PlotReadout(array_widget, [this](const QCPGraph* g) { return readout_name(g); });
}

// Panels show one time range: a panel zoomed or panned by the user takes the others along.
void LivePlot::connect_panel_time_axis(QCPAxisRect* rect)
{
    QCPAxis* time = rect->axis(QCPAxis::atBottom);
    connect(time, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this, [this, time](const QCPRange& range) {
        // setRange on the other panels emits the same signal and would enter here again for each;
        // the flag ends that, so one pan over four panels sets three ranges and calls
        // hold_time_range once. While following, the ranges are not the user's and are not passed
        // on.
        if (single_view_auto_range_ || syncing_panel_ranges_) return;
        syncing_panel_ranges_ = true;
        for (int id : panel_ids())
            if (QCPAxis* other = panel(id)->axis(QCPAxis::atBottom); other != time) other->setRange(range);
        syncing_panel_ranges_ = false;
        hold_time_range(range);
    });
}

void LivePlot::hold_time_range(const QCPRange& range)
{
    // A range is held only once following has ended, so stop_following has to come before a range
    // change that is to last.
    if (single_view_auto_range_) return;
    held_keys_ = std::make_pair(range.lower, range.upper);
    // The held range is drawn from the full-resolution series: redo the lines for it, now.
    mark_all_dirty();
    redraw_soon();
}

// The panels share one time range, so the first stands for all. An array view without a panel
// falls back on the single view's axis.
QCPRange LivePlot::shown_time_range() const
{
    if (const QCPAxisRect* panel = first_panel(); plot_view_mode == PlotView::Array && panel)
        return panel->axis(QCPAxis::atBottom)->range();
    return global_graph_widget->xAxis->range();
}

std::pair<double, double> LivePlot::visible_time_range() const
{
    const QCPRange shown = shown_time_range();
    return {shown.lower, shown.upper};
}

// Holds the range on the screen as it is, so held_keys_ has a value even if no range change
// follows. Once following has ended it does nothing, and the moves of a continuing drag do not
// overwrite what hold_time_range stored.
void LivePlot::stop_following()
{
    if (!single_view_auto_range_) return;
    single_view_auto_range_ = false;
    const QCPRange shown = shown_time_range();
    held_keys_ = std::make_pair(shown.lower, shown.upper);
    place_follow_controls();
}

void LivePlot::zoom_time(double factor)
{
    const QCPRange shown = shown_time_range();
    stop_following();
    // Scales about the middle: 100 to 200 with factor 0.5 gives a half width of 25 and the range
    // 125 to 175; a factor above 1 widens.
    const double half = shown.size() * factor / 2;
    held_keys_ = std::make_pair(shown.center() - half, shown.center() + half);
    mark_all_dirty();
    global_graph_widget->xAxis->setRange(held_keys_->first, held_keys_->second);
    rescale_array_time_axes();
    redraw_soon();
}

void LivePlot::follow_live()
{
    // Set before any axis is touched: rescaling can emit rangeChanged, and with the flag still
    // false hold_time_range would store that range as held again.
    single_view_auto_range_ = true;
    held_keys_.reset();
    // A Shift press leaves the zoom box switched on until the next press; following starts with
    // plain dragging.
    for (QCustomPlot* plot : {global_graph_widget, array_widget}) plot->setSelectionRectMode(QCP::srmNone);
    mark_all_dirty();
    place_follow_controls();
    redraw_soon();  // first: the lines for the followed range, before the replots below draw
    rescale_single_view();
    global_graph_widget->replot(QCustomPlot::rpQueuedReplot);
    _apply_array_scaling();
    rescale_array_time_axes();
    array_widget->replot(QCustomPlot::rpQueuedReplot);
}

}  // namespace vorin
