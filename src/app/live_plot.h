// The live plot: the graph toolbar (view, averaging, array scale), the single view with every
// channel, the array view with a panel per well, zoom and follow, the readout and measure, and
// the redraw rule. It draws the channels of a ChannelTable it is given; ingest only marks
// channels dirty, and the 100 ms refresh draws what would change the picture.
#pragma once

#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QPen>
#include <QWidget>

#include "common/folder_memory.h"
#include "plotting/display_processing.h"

class QCustomPlot;
class QCPAbstractItem;
class QCPAxisRect;
class QCPGraph;
class QCPRange;
class QCPAbstractLegendItem;
class QCPAxis;
class QLabel;
class QMenu;
class QPushButton;
class QSpinBox;
class QTimer;
class QVBoxLayout;

namespace vorin {

class ChannelController;
class ChannelTable;
class HelperThread;
class PlotReadout;
class Prompter;
class StretchReader;

// Which plot view is shown: all channels on one plot, or a small plot per well.
enum class PlotView { Single, Array };

// How the time axis reads: seconds since the run's start, or the time of day.
enum class TimeAxis { Seconds, Clock };

// The reader's wells as the plot lays them out.
struct ReaderLayout {
    int channel_count = 0;
    int columns = 1;
    int rows = 1;
};

// A well's colour (24, repeating) and a block reference's dashed grey-family pen.
const QPen& well_pen(int channel_id);
QPen block_pen(int channel_id);
// The colour a channel starts with: its well's, its block reference's grey; a board
// temperature takes its well's.
QColor first_colour(int channel_id);

class LivePlot : public QWidget {
    Q_OBJECT
public:
    LivePlot(ChannelTable& channels, std::function<ReaderLayout()> layout, std::shared_ptr<Prompter> prompter,
             QWidget* parent = nullptr);
    ~LivePlot() override;

    // ---- A channel's pieces on the plot ----
    // Each channel of the table has a line in the single view (made when the channel is added,
    // gone with it) and, in the array view, a panel per well; they follow the channel's name,
    // colour and visibility. Shown when the user shows it and the reader has it.
    QCPGraph* line(int channel_id) const;
    QCPAxisRect* panel(int channel_id) const;
    // A dashed line at the annotated sample and its note, in the well's colour.
    void add_annotation(int channel_id, double time, double value, const QString& note);
    // A watcher that joined a run late: the run before the channel's own samples as the
    // reader's program summarised it (times and values in order), drawn before them.
    void set_earlier_shape(int channel_id, Series points);
    // Marks where each channel's onset is (channel → s since the run's start), replacing the
    // marks shown before (an empty map removes them).
    void set_onset_marks(const std::map<int, double>& onsets);
    int onset_mark_count() const { return static_cast<int>(onset_marks_.size()) / 2; }
    // Empties the channel's lines and removes its annotation marks.
    void clear_channel(int channel_id);
    // The channel's full display series, again, into its single-view line.
    void reload_line(int channel_id);

    // ---- Data and state ----
    void mark_dirty(int channel_id, bool block_reference = false);
    void clear_dirty();
    const std::set<int>& dirty_channels() const { return _dirty_channels; }
    bool block_dirty() const { return _dirty_block; }
    // A new run after Clear All: nothing drawn so far counts, smoothing starts over.
    void start_over();
    // The reader's layout changed: the array's panels follow it.
    void reader_layout_changed();
    void set_paused(bool paused);
    // Whether samples are arriving: "● Live" only then (a window without a reader, or whose
    // reader went quiet, says it waits instead).
    void set_receiving(bool receiving);
    bool receiving() const { return receiving_; }
    // The plot shows a run opened from a file: its label says so ("▣ Saved run") for good.
    void show_saved_run();
    void stop_refresh_timer();  // tests and benchmarks tick by hand
    // What the refresh timer does each tick: draws the channels with new samples when the
    // picture would change, else only passes their newest values on.
    void refresh_tick() { on_refresh_timer(); }
    // Draws every channel with new samples now, whether or not the picture would change
    // (an opened run, a picture, a held view).
    void draw_now() { _flush_dirty_channels(); }
    void _on_avg_seconds_changed(double seconds);
    // Exact rows of an old stretch are being read for the view (they are drawn once read).
    bool reading_old_rows() const;
    double averaging() const { return averaging_seconds; }

    // ---- Views, zoom and follow ----
    PlotView view() const { return plot_view_mode; }
    void _switch_plot_view(PlotView mode);
    bool following() const { return single_view_auto_range_; }
    void follow_live();
    void stop_following();
    // Scales the shown time range by `factor` about its middle (below 1: closer) and holds it.
    void zoom_time(double factor);
    QCustomPlot* single_plot() const { return global_graph_widget; }
    QCustomPlot* array_plot() const { return array_widget; }
    QCustomPlot* shown_plot() const;
    PlotReadout* readout(PlotView view) const { return view == PlotView::Single ? single_readout_ : array_readout_; }
    // The plots' own context menu: pictures of the plot, measure, and "Follow live" while held;
    // then the navigation entries below.
    std::unique_ptr<QMenu> build_plot_menu(QCustomPlot* plot, const QString& base_name);

    // ---- Navigation (both views) ----
    // While following, the view shows the newest `seconds` of the run (0: all of it).
    void set_time_window(double seconds);
    double time_window() const { return time_window_seconds_; }
    // Asks for a length in minutes and takes it as the time window.
    void choose_time_window();
    // While locked, following moves only the time axis; Ctrl+wheel changes the locked range.
    void set_temperature_locked(bool locked);
    bool temperature_locked() const { return locked_values_.has_value(); }
    std::optional<std::pair<double, double>> locked_temperatures() const { return locked_values_; }
    void set_time_axis(TimeAxis axis);
    TimeAxis time_axis() const { return time_axis_mode_; }
    // Where the picture dialog starts, and who hears where it saved.
    void set_folder_memory(FolderMemory folders) { folders_ = std::move(folders); }
    // When the run's time 0 was (the clock axis reads it at each drawing).
    void set_run_start_source(std::function<QDateTime()> run_start);
    // A time of the run as the time axis writes it.
    QString time_text(double seconds) const;
    // The time range the shown view draws now (s since the run's start).
    std::pair<double, double> visible_time_range() const;
    // Every well's line shown again (asked of the channels: the sidebar's discs follow).
    void show_all_wells();
    // A click on a legend entry: hides that line (or shows it again when hidden); with Ctrl,
    // shows only that well.
    void legend_entry_clicked(int channel_id, bool only_this);
    // The legend lists the lines shown and those the user hid (faded, to click back).
    QStringList legend_names() const;
    // The line of the channel a legend item stands for, if any.
    std::optional<int> channel_of_legend_item(QCPAbstractLegendItem* item) const;

signals:
    void status_message(const QString& text);
    // The time window, lock or time axis changed (they are remembered between starts).
    void navigation_changed();
    // The channel's newest values were taken in (drawn or not): the sidebar and map follow.
    void values_refreshed(int channel_id, bool block_flag);
    void newest_time(double seconds);  // of the newest sample refreshed

private:
    // A well's small plot in the array view, with the block references drawn in it.
    struct ArrayPanel {
        QCPAxisRect* rect = nullptr;
        QCPGraph* line = nullptr;
        std::map<int, QCPGraph*> block_lines;  // block reference id → its line in this panel
    };
    // What the plot made for one channel.
    struct ChannelPieces {
        QCPGraph* line = nullptr;  // in the single view
        QList<QCPAbstractItem*> annotations;
        ArrayPanel panel;  // empty unless the array view shows this well
        IncrementalSmoother smoother;
        AlignedDecimator decimator;  // the followed window's bins
        Series shown;                // the points a refresh hands the lines (storage reused)
        Series earlier;  // a late watcher's overview of the run before the channel's own samples
    };
    // the channels' pieces
    void on_channel_added(int channel_id);
    void on_channel_removed(int channel_id);
    void on_channel_renamed(int channel_id, const QString& name);
    void recolour(int channel_id, const QColor& colour);
    void show_channel(int channel_id);  // as the user chose and the reader has it
    bool in_layout(int channel_id) const;
    QPen pen_of(int channel_id) const;
    ChannelPieces* pieces(int channel_id);
    const ChannelPieces* pieces(int channel_id) const;
    std::vector<int> panel_ids() const;
    QCPAxisRect* first_panel() const;
    void reset_smoothers();
    void _rebuild_legend();
    // setup
    QWidget* make_toolbar();
    void make_single_plot();
    void make_array_plot();
    void setup_follow_controls();
    void place_follow_controls();
    void show_collection_state();
    void install_plot_menu(QCustomPlot* plot, const QString& base_name);
    void connect_zoom_gestures(QCustomPlot* plot);
    void setup_zoom_and_follow(QCustomPlot* plot);
    void setup_array_zoom();
    void connect_panel_time_axis(QCPAxisRect* rect);
    QCPGraph* make_line(QCustomPlot* plot, QCPAxisRect* rect, const QPen& pen, const QString& name = {});
    // refresh
    void on_refresh_timer();
    void _flush_dirty_channels();
    void set_line_data(QCPGraph* line, const Series& shown, std::size_t earlier = 0);
    void set_line_data(QCPGraph* line, const ChannelController& channel, bool smooth);
    void refresh_channel(int channel_id, const Series& shown, std::size_t earlier, bool block_flag, double& newest_time);
    void note_newest_values(int channel_id, bool block_flag, double& newest_time);
    bool plot_would_change() const;
    void mark_all_dirty();  // every channel's lines, the derived traces' too, are redone
    bool held_view_would_change() const;
    // Draws the dirty channels once the current event is handled (a zoom, a pan, rows read).
    void redraw_soon();
    void rescale_single_view();
    QCPRange snapped_to_pixels(const QCPRange& window) const;
    // views
    void _build_array_view();
    void _apply_array_scaling();
    void _toggle_array_scale();
    void rescale_array_time_axes();
    void keep_annotations_inside();  // before every replot
    void fit_array_labels();         // before each array replot
    void hold_time_range(const QCPRange& range);
    QCPRange shown_time_range() const;
    std::optional<QString> readout_name(const QCPGraph* graph) const;
    // navigation
    void add_navigation_entries(QMenu* menu);
    std::optional<double> newest_sample_time() const;
    // The time range the lines are prepared for: the held one, or the rolling window's.
    std::optional<std::pair<double, double>> prepared_keys() const;
    void apply_time_axis(QCPAxis* axis);
    void take_locked_range_from(QCPAxisRect* rect);
    QString window_label() const;  // " · last 10 min" while a time window is chosen
    int time_labels_that_fit(const QCPRange& range, const QFontMetrics& font, int width) const;
    bool receiving_ = false;
    bool saved_run_ = false;

    ChannelTable& channels;
    std::map<int, ChannelPieces> pieces_;
    std::function<ReaderLayout()> reader_layout_;
    std::shared_ptr<Prompter> prompter_;

    QVBoxLayout* graph_container_layout = nullptr;
    QCustomPlot* global_graph_widget = nullptr;
    QCustomPlot* array_widget = nullptr;
    QPushButton* single_view_btn = nullptr;
    QPushButton* array_view_btn = nullptr;
    QSpinBox* avg_spinbox = nullptr;
    QPushButton* array_scale_btn = nullptr;
    // Zoom and follow: wheel zooms time (Ctrl: temperature), drag pans, Shift+drag zooms to a
    // box; any of them stops following the live edge until "Follow live", Home or a double click.
    // Both views follow together; the array's panels share one time range.
    QPushButton* follow_live_btn_ = nullptr;
    QLabel* following_label_ = nullptr;  // "● Live" while the view follows ("⏸ Paused" while paused)
    PlotReadout* single_readout_ = nullptr;
    PlotReadout* array_readout_ = nullptr;
    QTimer* _plot_refresh_timer = nullptr;

    PlotView plot_view_mode = PlotView::Single;
    double time_window_seconds_ = 0.0;  // 0: the whole run
    std::optional<std::pair<double, double>> locked_values_;
    TimeAxis time_axis_mode_ = TimeAxis::Seconds;
    std::function<QDateTime()> run_start_;
    FolderMemory folders_;
    bool array_uniform_scale = true;
    double averaging_seconds = 0.0;
    std::set<int> _dirty_channels;
    bool _dirty_block = false;
    bool single_view_auto_range_ = true;  // until the user zooms or drags
    bool paused = false;
    bool syncing_panel_ranges_ = false;
    std::optional<std::pair<double, double>> held_keys_;  // the held time range, read by the refresh's threads
    QElapsedTimer last_drawing_;
    double drawn_newest_time_ = -std::numeric_limits<double>::infinity();
    std::unique_ptr<HelperThread> refresh_helper_;  // started with the first large refresh
    // Exact rows of stretches older than the display series, read on a worker for a zoom into them.
    StretchReader* stretches_ = nullptr;
    bool stretch_arrived_ = false;  // what was read is drawn at once
    bool redraw_queued_ = false;
    QList<QCPAbstractItem*> onset_marks_;  // a line and a label each
};

}  // namespace vorin
