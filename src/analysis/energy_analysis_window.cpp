/*
 * Drives a window that turns temperature traces, loaded from a CSV file or shared from live
 * channels, into energy plots. Edits to the constants and time windows pass through a short delay,
 * after which a request built from the controls goes to the analysis worker; its answer returns
 * with a serial number and fills the results plot. File data moves the end time and the raw plot
 * before the run, while live data does so only when the answer arrives. The live flag, the loaded
 * map and the last shown map together decide which data a run uses. Ranges must be set before
 * values, because the boxes clamp.
 */
#include "energy_analysis_window.h"
#include "widgets/progress_relay.h"

#include <QPointer>
#include <QProgressBar>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QSplitter>
#include <QVBoxLayout>

#include "analysis/results_file.h"
#include "plotting/plot_image.h"
#include <qcustomplot.h>

namespace vorin::energy {
namespace {

const QString NEUTRAL_STYLE = QStringLiteral(
    "QPushButton { background: #f8f8f8; border: 1px solid #ccc; border-radius: 6px; font-size: 13px; padding: 8px 16px; }"
    "QPushButton:hover { background: #e8e8e8; border-color: #999; } QPushButton:pressed { background: #d8d8d8; }"
    "QPushButton:disabled { color: #aaa; background: #f0f0f0; border-color: #ddd; }");
const QString LIVE_STYLE = QStringLiteral(
    "QPushButton { background: #388E3C; color: white; font-weight: bold; border: 1px solid #2E7D32; border-radius: 6px; "
    "font-size: 13px; padding: 8px 16px; }"
    "QPushButton:hover { background: #2E7D32; border-color: #1B5E20; } QPushButton:pressed { background: #1B5E20; }");
// Shown both on entering live mode and after each good live result, so the status line does not
// flicker between two texts.
const QString LIVE_STATUS = QStringLiteral("Live \u2014 updating every second\u2026");

// Range and decimals go in before the value, because the box clamps and rounds to whatever is in
// force: with Qt's default maximum of 99.99, an end time of 200 would be stored as 99.99. The box
// has no parent yet; the layout that takes it in supplies one.
QDoubleSpinBox* spin(double low, double high, double value, int decimals, double step, const QString& suffix, const QString& tip)
{
    auto* box = new QDoubleSpinBox();
    box->setRange(low, high);
    box->setDecimals(decimals);
    box->setSingleStep(step);
    box->setSuffix(suffix);
    box->setValue(value);
    box->setToolTip(tip);
    box->setMinimumWidth(120);
    return box;
}

QFrame* rule(QFrame::Shape shape)
{
    auto* line = new QFrame();
    line->setFrameShape(shape);
    line->setStyleSheet(QStringLiteral("color: #ddd;"));
    return line;
}

QLabel* header(const QString& text, const char* colour)
{
    auto* label = new QLabel(text);
    label->setStyleSheet(QStringLiteral("font-size: 11px; font-weight: bold; color: %1;").arg(QLatin1String(colour)));
    return label;
}

}  // namespace

// The worker gets a callback into show_result, which uses both plot widgets, so no request may be
// submitted before they exist. build_controls keeps to that by setting starting values before it
// connects any signal.
EnergyAnalysisWindow::EnergyAnalysisWindow(QWidget* parent, std::shared_ptr<Prompter> prompter, std::shared_ptr<Clock> clock,
                                           std::shared_ptr<Scheduler> scheduler)
    : QMainWindow(parent),
      prompter_(std::move(prompter)),
      clock_(std::move(clock)),
      worker_(new AnalysisWorker([this](std::uint64_t serial, std::shared_ptr<const AnalysisOutput> output) { show_result(serial, output); }, this))
{
    scheduler_ = std::move(scheduler);
    setWindowFlag(Qt::Window);
    setWindowTitle(QStringLiteral("Energy Analysis"));
    setMinimumSize(1100, 700);
    resize(1400, 820);
    _live_timer.setInterval(1000);
    connect(&_live_timer, &QTimer::timeout, this, &EnergyAnalysisWindow::_on_live_tick);
    auto* central = new QWidget(this);
    auto* layout = new QHBoxLayout(central);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(10);
    layout->addWidget(build_controls());
    layout->addWidget(rule(QFrame::VLine));
    auto* splitter = new QSplitter(Qt::Vertical, central);
    temp_widget = new RawTemperatureWidget(splitter);
    results_widget = new EnergyResultsWidget(splitter);
    splitter->addWidget(temp_widget);
    splitter->addWidget(results_widget);
    splitter->setSizes({220, 500});
    temp_widget->setObjectName(QStringLiteral("raw_temperatures"));
    results_widget->setObjectName(QStringLiteral("energy_results"));
    // Comes after both the controls and the plots are built, since name_controls dereferences each
    // pointer in its table.
    name_controls();
    layout->addWidget(splitter, 1);
    setCentralWidget(central);
    for (auto [plot, name] : {std::pair{temp_widget->plot(), QStringLiteral("raw-temperatures")},
                              std::pair{results_widget->plot(), QStringLiteral("energy")}}) {
        plot->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(plot, &QWidget::customContextMenuRequested, this, [this, plot = plot, name = name](const QPoint& at) {
            // popup() returns at once, so a menu still held by the unique_ptr would be destroyed
            // before the user could choose. Ownership is released here and WA_DeleteOnClose
            // deletes the menu when it closes.
            QMenu* menu = build_plot_menu(plot, name).release();
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(plot->mapToGlobal(at));
        });
    }
}

void EnergyAnalysisWindow::name_controls()
{
    const std::pair<QWidget*, const char*> named[] = {
        {cap_spinbox, "cap_spinbox"},         {cond_spinbox, "cond_spinbox"},   {an_start_spinbox, "an_start_spinbox"},
        {an_end_spinbox, "an_end_spinbox"},   {eq_start_spinbox, "eq_start_spinbox"}, {eq_end_spinbox, "eq_end_spinbox"},
        {end_of_data_checkbox, "end_of_data_checkbox"}, {save_button, "save_button"}, {load_button, "load_button"},
        {live_button, "live_button"},         {source_label, "source_label"},   {status_label, "status_label"}};
    for (const auto& [widget, name] : named) widget->setObjectName(QString::fromLatin1(name));
}

QStringList EnergyAnalysisWindow::data_keys() const { return _full_data_dict ? _full_data_dict->keys() : QStringList(); }

// The menu has two owners, the plot as its Qt parent and the returned pointer. Deleting it through
// the pointer detaches it from the plot, but a caller must release or drop the pointer before the
// plot is destroyed, or the menu would be deleted twice.
std::unique_ptr<QMenu> EnergyAnalysisWindow::build_plot_menu(QCustomPlot* plot, const QString& base_name)
{
    auto menu = std::make_unique<QMenu>(plot);
    add_image_actions(
        menu.get(), plot, base_name,
        [this](const QString& title, const QString& proposed, const QString& filters, SaveChosen chosen) {
            prompter_->save_file(this, title, proposed, filters, std::move(chosen));
        },
        [this](const QString& outcome) { status_label->setText(outcome); }, folders_);
    return menu;
}

QWidget* EnergyAnalysisWindow::build_controls()
{
    auto* column = new QWidget();
    column->setFixedWidth(300);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(6);
    auto button = [&](const QString& label, const QString& tip) {
        auto* b = new QPushButton(label);
        b->setToolTip(tip);
        b->setMinimumHeight(40);
        b->setStyleSheet(NEUTRAL_STYLE);
        buttons->addWidget(b);
        return b;
    };
    save_button = button(QStringLiteral("💾  Save"), QStringLiteral("Save analysis results to CSV"));
    load_button = button(QStringLiteral("📂  Load"), QStringLiteral("Load temperature CSV file(s) for offline analysis"));
    live_button = button(QStringLiteral("⬤  Live"),
                         QStringLiteral("Use live data from the connected reader.\nAnalysis re-runs every second automatically."));
    connect(save_button, &QPushButton::clicked, this, &EnergyAnalysisWindow::_on_save);
    connect(load_button, &QPushButton::clicked, this, &EnergyAnalysisWindow::_on_load);
    connect(live_button, &QPushButton::clicked, this, &EnergyAnalysisWindow::_on_live_clicked);
    layout->addLayout(buttons);
    source_label = new QLabel(QStringLiteral("Source: none"));
    source_label->setWordWrap(true);
    source_label->setStyleSheet(QStringLiteral("font-style: italic; font-size: 11px; color: #555;"));
    layout->addWidget(source_label);
    layout->addWidget(rule(QFrame::HLine));

    auto* constants = new QGroupBox(QStringLiteral("Thermal Constants"));
    constants->setStyleSheet(QStringLiteral("QGroupBox { font-weight: bold; }"));
    auto* form = new QFormLayout(constants);
    cap_spinbox = spin(0.001, 10000.0, 10.0, 3, 1, QStringLiteral(" J/K"), QStringLiteral("Heat capacity C (J/K)"));
    cond_spinbox = spin(0.0001, 100.0, 0.04, 4, 0.01, QStringLiteral(" W/K"), QStringLiteral("Thermal conductance K (W/K)"));
    form->addRow(QStringLiteral("C (heat capacity):"), cap_spinbox);
    form->addRow(QStringLiteral("K (conductance):"), cond_spinbox);
    // valueChanged fires on every step and accepted keystroke, so these two go straight to the
    // delayed run, which merges a burst of changes into one analysis.
    connect(cap_spinbox, &QDoubleSpinBox::valueChanged, this, &EnergyAnalysisWindow::_schedule_run);
    connect(cond_spinbox, &QDoubleSpinBox::valueChanged, this, &EnergyAnalysisWindow::_schedule_run);
    layout->addWidget(constants);

    auto* params = new QGroupBox(QStringLiteral("Analysis Parameters"));
    params->setStyleSheet(QStringLiteral("QGroupBox { font-weight: bold; }"));
    auto* p = new QFormLayout(params);
    an_start_spinbox = spin(0, 999999, 0.0, 2, 1, QStringLiteral(" s"), QStringLiteral("Analysis start time"));
    an_end_spinbox = spin(0.01, 999999, 200.0, 2, 1, QStringLiteral(" s"), QStringLiteral("Analysis end time"));
    end_of_data_checkbox = new QCheckBox(QStringLiteral("End of Data"));
    // Checked before stateChanged is connected, so the handler does not run during construction.
    // That is why the end box is disabled by hand just below.
    end_of_data_checkbox->setChecked(true);
    end_of_data_checkbox->setToolTip(QStringLiteral("When checked, the analysis end time always tracks\nthe last data point."));
    an_end_spinbox->setEnabled(false);
    eq_start_spinbox = spin(0, 999999, 0.0, 2, 1, QStringLiteral(" s"), QStringLiteral("Zeroing start time"));
    eq_end_spinbox = spin(0.01, 999999, 100.0, 2, 1, QStringLiteral(" s"), QStringLiteral("Zeroing end time"));
    auto* end_row = new QHBoxLayout();
    end_row->addWidget(an_end_spinbox, 1);
    end_row->addWidget(end_of_data_checkbox);
    p->addRow(header(QStringLiteral("Analysis window"), "#B71C1C"));
    p->addRow(QStringLiteral("Start:"), an_start_spinbox);
    p->addRow(QStringLiteral("End:"), end_row);
    p->addRow(header(QStringLiteral("Zeroing window"), "#1565C0"));
    p->addRow(QStringLiteral("Start:"), eq_start_spinbox);
    p->addRow(QStringLiteral("End:"), eq_end_spinbox);
    // The time boxes wait for editingFinished (Enter or loss of focus), because their handlers
    // correct the value and would otherwise fight a half-typed number: on the way to 150, the
    // digit 1 alone could already be moved.
    connect(an_start_spinbox, &QDoubleSpinBox::editingFinished, this, &EnergyAnalysisWindow::_on_an_start_changed);
    connect(an_end_spinbox, &QDoubleSpinBox::editingFinished, this, &EnergyAnalysisWindow::_on_an_end_changed);
    connect(eq_start_spinbox, &QDoubleSpinBox::editingFinished, this, &EnergyAnalysisWindow::_on_eq_start_changed);
    connect(eq_end_spinbox, &QDoubleSpinBox::editingFinished, this, &EnergyAnalysisWindow::_on_eq_end_changed);
    connect(end_of_data_checkbox, &QCheckBox::stateChanged, this, &EnergyAnalysisWindow::_on_end_of_data_changed);
    layout->addWidget(params);
    status_label = new QLabel();
    status_label->setWordWrap(true);
    status_label->setStyleSheet(QStringLiteral("font-size: 12px; color: #1565C0;"));
    layout->addWidget(status_label);
    auto* loading_row = new QHBoxLayout();
    load_progress_ = new QProgressBar();
    load_progress_->setObjectName(QStringLiteral("load_progress"));
    load_progress_->setRange(0, 1000);
    load_progress_->hide();
    load_cancel_ = new QPushButton(QStringLiteral("Cancel"));
    load_cancel_->setObjectName(QStringLiteral("load_cancel"));
    load_cancel_->hide();
    // Only asks the load to stop. The progress row stays up until the load reports back and
    // _loaded hides it.
    connect(load_cancel_, &QPushButton::clicked, this, [this] {
        if (loading_) loading_->cancel();
    });
    loading_row->addWidget(load_progress_, 1);
    loading_row->addWidget(load_cancel_);
    layout->addLayout(loading_row);
    layout->addStretch();
    return column;
}


// Writes a box from code with _syncing raised, which makes the four time-box handlers return at
// once instead of correcting the value again or starting a run. The box still clamps to its range
// and rounds to its decimals, so 12.3456 is held as 12.35.
void EnergyAnalysisWindow::set_box(QDoubleSpinBox* box, double value)
{
    _syncing = true;
    box->setValue(value);
    _syncing = false;
}

// Gives the four time boxes a common range from 0, which also lowers the 0.01 minimum the end
// boxes were built with. Boxes already at these limits are left alone.
void EnergyAnalysisWindow::set_time_ranges(double maximum)
{
    for (QDoubleSpinBox* box : {an_start_spinbox, an_end_spinbox, eq_start_spinbox, eq_end_spinbox})
        if (box->maximum() != maximum || box->minimum() != 0.0) {
            // Narrowing a range pulls a value above the new maximum down to it. The blocker keeps
            // that change silent, so a caller that needs the indicators or the analysis to follow
            // must see to it.
            const QSignalBlocker block(box);
            box->setRange(0.0, maximum);
        }
}

void EnergyAnalysisWindow::set_max_time(double seconds)
{
    // With a file loaded, the ranges come from that file's own times, and a limit from outside
    // must not override them. Entering live mode drops the file and opens this path again.
    if (_loaded_data) return;
    set_time_ranges(seconds);
}

void EnergyAnalysisWindow::show_window()
{
    show();
    raise();
    activateWindow();
}

// Each call takes a new serial, and a delayed call runs only if its serial is still the latest.
// Three quick edits take 1, 2 and 3; when the first two wake they find 3 and do nothing, so one
// analysis runs with the final values.
void EnergyAnalysisWindow::_schedule_run()
{
    const std::uint64_t serial = ++debounce_serial_;
    scheduler_->call_after(_DEBOUNCE_MS, this, [this, serial] {
        if (serial == debounce_serial_) _do_run();
    });
}

// Live mode takes a fresh copy of the channels, then a loaded file has priority, then whatever was
// shown last. The last case keeps a paused live session analysable. The result is null until some
// data has been shown, and callers must test for it.
std::shared_ptr<const DataMap> EnergyAnalysisWindow::_get_raw_data_dict() const
{
    if (_is_live) return std::make_shared<const DataMap>(_channels_ref ? prepare_data_dict_from_channels(_channels_ref()) : DataMap());
    if (_loaded_data) return _loaded_data;
    return _full_data_dict;
}

void EnergyAnalysisWindow::_do_run()
{
    if (_is_live) {  // the live channels, shared rather than copied on this thread
        _on_live_tick();
        return;
    }
    run_on(_get_raw_data_dict());
}

// Reads the widgets on the calling thread, so the worker needs none of them. The data, the live
// snapshot and the coverage start are left for the caller to fill in.
AnalysisRequest EnergyAnalysisWindow::request_from_controls() const
{
    AnalysisRequest request;
    request.start = an_start_spinbox->value();
    request.end = an_end_spinbox->value();
    request.heat_capacity = cap_spinbox->value();
    request.conductance = cond_spinbox->value();
    request.zeroing = {eq_start_spinbox->value(), eq_end_spinbox->value()};
    request.end_at_latest = end_of_data_checkbox->isChecked();
    request.raw_plot_pixels = temp_widget->plot()->axisRect()->width();
    request.energy_plot_pixels = results_widget->plot()->axisRect()->width();
    return request;
}

// Null data means there is nothing to analyse, and the results on screen stay. An empty map is
// different: it is still submitted and gets an answer.
void EnergyAnalysisWindow::run_on(const std::shared_ptr<const DataMap>& raw, std::optional<double> covered_from)
{
    if (!raw) return;
    if (end_of_data_checkbox->isChecked()) {
        if (const auto latest = latest_time(*raw)) {
            if (an_end_spinbox->value() != *latest) {
                set_box(an_end_spinbox, *latest);
                _sync_indicators();
            }
        }
    }
    // Read only after the end box has moved to the latest time, otherwise the request would carry
    // the previous end.
    AnalysisRequest request = request_from_controls();
    request.data = raw;
    request.covered_from = covered_from;
    worker_->submit(std::move(request));
}

void EnergyAnalysisWindow::show_result(std::uint64_t serial, const std::shared_ptr<const AnalysisOutput>& shared)
{
    if (serial <= shown_serial_) return;  // an older answer never replaces a newer one
    shown_serial_ = serial;
    ++runs_;
    const AnalysisOutput& output = *shared;
    const AnalysisResult& result = output.result;
    if (output.raw_traces) {  // a live tick: the data, its ranges and the raw plot come with the result
        _full_data_dict = output.data;
        // Ranges come before the end value, since the box would cut off an end beyond its old
        // maximum. With a latest time of 250 s the range becomes 0 to 500 and 250 then fits. The
        // data pointer must be set whenever the raw traces are.
        _update_spinbox_ranges(*output.data);
        if (end_of_data_checkbox->isChecked() && output.latest && an_end_spinbox->value() != *output.latest) {
            set_box(an_end_spinbox, *output.latest);
            _sync_indicators();
        }
        temp_widget->show_traces(*output.raw_traces, an_start_spinbox->value(), eq_start_spinbox->value(), eq_end_spinbox->value(),
                                 an_end_spinbox->value());
    }
    // The aliasing pointer points at the result but shares ownership of the whole output, so the
    // widget can keep the result without copying it and the output lives as long as that pointer.
    results_widget->display_results(std::shared_ptr<const AnalysisResult>(shared, &output.result), &output.energy_traces);
    if (result.is_error())
        status_label->setText(QStringLiteral("⚠  ") + result.text.section(u'\n', 0, 0));
    else
        status_label->setText(_is_live ? LIVE_STATUS : QStringLiteral("✔  Analysis complete"));
}

// Moves only the markers on the raw plot; _refresh_temp_graph is the one that hands over the
// traces again, for when the data itself has changed.
void EnergyAnalysisWindow::_sync_indicators()
{
    temp_widget->update_indicators(an_start_spinbox->value(), eq_start_spinbox->value(), eq_end_spinbox->value(), an_end_spinbox->value());
}

void EnergyAnalysisWindow::_refresh_temp_graph()
{
    if (!_full_data_dict) return;
    temp_widget->update_data(*_full_data_dict, an_start_spinbox->value(), eq_start_spinbox->value(), eq_end_spinbox->value(),
                             an_end_spinbox->value());
}

void EnergyAnalysisWindow::_on_an_start_changed()
{
    if (_syncing) return;
    // The box just edited gives way, not its partner: with the end at 200, a start typed as 250
    // becomes 200 − _MIN_SEP. The zeroing window is then fitted to the new limits before the
    // indicators are drawn.
    if (an_start_spinbox->value() >= an_end_spinbox->value() - _MIN_SEP) set_box(an_start_spinbox, an_end_spinbox->value() - _MIN_SEP);
    _clamp_equilibrium_to_analysis();
    _sync_indicators();
    _schedule_run();
}

void EnergyAnalysisWindow::_on_an_end_changed()
{
    if (_syncing) return;
    // Mirror of the start handler: an end typed too low is lifted to the start plus _MIN_SEP, and
    // the start stays put.
    if (an_end_spinbox->value() <= an_start_spinbox->value() + _MIN_SEP) set_box(an_end_spinbox, an_start_spinbox->value() + _MIN_SEP);
    _clamp_equilibrium_to_analysis();
    _sync_indicators();
    _schedule_run();
}

// Pulls the zeroing window into the analysis window. The steps depend on their order: the start is
// settled first, then the end against it, and the last step puts the minimum separation above the
// upper limit. For an analysis window of 150 to 200 and zeroing of 0 to 100, the start becomes 150
// and the end 150 + _MIN_SEP, provided _MIN_SEP is below 50.
void EnergyAnalysisWindow::_clamp_equilibrium_to_analysis()
{
    const double a0 = an_start_spinbox->value(), a1 = an_end_spinbox->value();
    if (eq_start_spinbox->value() < a0) set_box(eq_start_spinbox, a0);
    if (eq_start_spinbox->value() > a1 - _MIN_SEP) set_box(eq_start_spinbox, std::max(a0, a1 - _MIN_SEP));
    if (eq_end_spinbox->value() > a1) set_box(eq_end_spinbox, a1);
    if (eq_end_spinbox->value() < eq_start_spinbox->value() + _MIN_SEP) set_box(eq_end_spinbox, eq_start_spinbox->value() + _MIN_SEP);
}

void EnergyAnalysisWindow::_on_eq_start_changed()
{
    if (_syncing) return;
    double v = std::max(eq_start_spinbox->value(), an_start_spinbox->value());
    // Applied after the lower bound, so in a very narrow analysis window room for the end counts
    // for more than the analysis start.
    v = std::min(v, an_end_spinbox->value() - _MIN_SEP);
    set_box(eq_start_spinbox, v);
    // Here the partner does move: a zeroing start at or past its end pushes the end ahead of it,
    // where the end handler leaves the start alone and corrects itself.
    if (eq_end_spinbox->value() <= v + _MIN_SEP) set_box(eq_end_spinbox, v + _MIN_SEP);
    _sync_indicators();
    _schedule_run();
}

void EnergyAnalysisWindow::_on_eq_end_changed()
{
    if (_syncing) return;
    // Three bounds in rising priority: past the zeroing start, not beyond the analysis end, and at
    // least _MIN_SEP after the analysis start. With zeroing starting at 50, an end typed as 20
    // becomes 50 + _MIN_SEP if the analysis window has room for it.
    double v = std::max(eq_end_spinbox->value(), eq_start_spinbox->value() + _MIN_SEP);
    v = std::min(v, an_end_spinbox->value());
    v = std::max(v, an_start_spinbox->value() + _MIN_SEP);
    set_box(eq_end_spinbox, v);
    _sync_indicators();
    _schedule_run();
}

void EnergyAnalysisWindow::_snap_end_to_data()
{
    const auto raw = _get_raw_data_dict();
    if (!raw) return;
    if (const auto latest = latest_time(*raw)) {
        set_box(an_end_spinbox, *latest);
        _sync_indicators();
    }
}

void EnergyAnalysisWindow::_on_end_of_data_changed()
{
    // Unticking leaves the last tracked time in the box as a starting point for editing. A run
    // follows either way, because the request carries the tick as well as the value.
    an_end_spinbox->setEnabled(!end_of_data_checkbox->isChecked());
    if (end_of_data_checkbox->isChecked()) _snap_end_to_data();
    _schedule_run();
}

// Resets the time boxes for newly arrived data. The handlers are bypassed, so the caller must
// redraw the raw plot and start a run afterwards, as both callers do.
void EnergyAnalysisWindow::_configure_controls_for_data(const DataMap& data)
{
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (const auto& [key, series] : data.items())
        for (double t : series.time) {
            // The running bound has to be the first argument: a comparison with NaN is false, so
            // min and max then return the bound and skip the NaN. Swapped, one NaN time would
            // replace it.
            lo = std::min(lo, t);
            hi = std::max(hi, t);
        }
    // Without a usable time lo stays at infinity and hi at minus infinity, and the controls keep
    // their values.
    if (!(lo <= hi)) return;
    set_time_ranges(2 * hi);
    const double span = hi - lo;
    set_box(an_start_spinbox, 0.0);
    set_box(an_end_spinbox, hi);
    set_box(eq_start_spinbox, 0.0);
    // Zeroing ends a fifth of the way through the data, at most 300 s after its first sample.
    // Times from 10 to 110 give 10 + 20 = 30; times from 0 to 3000 give 300 rather than 600. With
    // a single time the span is 0 and _MIN_SEP keeps the window open.
    set_box(eq_end_spinbox, std::max(lo + _MIN_SEP, lo + std::min(0.2 * span, 300.0)));
}

// Widens the limits as live data grows without resetting the chosen times, unlike
// _configure_controls_for_data, which would undo the user's settings on every tick.
void EnergyAnalysisWindow::_update_spinbox_ranges(const DataMap& snapshot)
{
    if (const auto latest = latest_time(snapshot)) set_time_ranges(2 * *latest);
}

void EnergyAnalysisWindow::_on_load()
{
    // Live mode ends before the dialog opens, so ticks do not go on behind it. Dismissing the
    // dialog leaves the live data paused.
    if (_is_live) _set_live_mode(false);
    prompter_->open_file(this, QStringLiteral("Load Channel Data CSV"), folders_.folder(FolderUse::Load),
                         QStringLiteral("CSV Files (*.csv);;All Files (*)"), [this](const QString& path) {
                             if (path.isEmpty()) return;
                             folders_.chosen(FolderUse::Load, path);
                             load_file(path);
                         });
}

// Starts a load and returns; _loaded finishes the job and restores the button and the progress
// row. Live mode is checked again because this can be entered without going through _on_load.
void EnergyAnalysisWindow::load_file(const QString& path)
{
    if (_is_live) _set_live_mode(false);
    loading_.reset();  // a load still running gives way to the newer one
    load_button->setEnabled(false);
    load_progress_->setValue(0);
    load_progress_->show();
    load_cancel_->show();
    status_label->setText(QStringLiteral("Loading ") + QFileInfo(path).fileName() + QStringLiteral("…"));
    // A load let go for a newer one answers nothing.
    loading_ = std::make_unique<Task<std::shared_ptr<LoadResult>>>(
        this,
        [bar = QPointer<QProgressBar>(load_progress_), path, load = file_loader_](const std::atomic<bool>& cancelled) {
            return std::make_shared<LoadResult>(load(path, progress_relay(bar, cancelled)));
        },
        [this, path](std::shared_ptr<LoadResult> loaded) { _loaded(path, std::move(loaded)); });
}

void EnergyAnalysisWindow::_loaded(const QString& path, std::shared_ptr<LoadResult> loaded)
{
    loading_.reset();
    load_button->setEnabled(true);
    load_progress_->hide();
    load_cancel_->hide();
    if (!loaded->ok()) {
        // Cancellation is recognised by this exact text, so the loader and this test must change
        // together; otherwise a cancelled load would bring up an error dialog.
        if (loaded->message == QLatin1String("cancelled")) {
            status_label->setText(QStringLiteral("Loading ") + QFileInfo(path).fileName() + QStringLiteral(" cancelled."));
            return;
        }
        if (loaded->failure == LoadResult::Failure::Format)
            prompter_->message(this, Prompter::Icon::Warning, QStringLiteral("Load Error"), loaded->message);
        else
            prompter_->message(this, Prompter::Icon::Critical, QStringLiteral("Load Error"), QStringLiteral("Unexpected error:\n") + loaded->message);
        status_label->setText(QStringLiteral("⚠  Could not load file."));
        // Returning here leaves the earlier data, ranges and plots as they were, since nothing has
        // been assigned yet.
        return;
    }
    // Taken before the map is moved out on the next statement; afterwards the names would no
    // longer be there to read.
    const QString keys = loaded->data.keys().join(QStringLiteral(", "));
    _loaded_data = std::make_shared<const DataMap>(std::move(loaded->data));
    _full_data_dict = _loaded_data;
    source_label->setText(QStringLiteral("Source: loaded \u2014 ") + keys);
    status_label->setText(QStringLiteral("✔  Loaded %1 channel(s): ").arg(_full_data_dict->size()) + keys);
    // The boxes come first because the raw plot draws its indicators from them, and the run reads
    // them as well.
    _configure_controls_for_data(*_full_data_dict);
    _refresh_temp_graph();
    _schedule_run();
}

void EnergyAnalysisWindow::_on_save()
{
    const auto& last = results_widget->last_results();
    // A failed analysis carries an empty plot list, so this test turns away an error result as
    // well as a missing one.
    if (!last || last->plots.empty()) {
        prompter_->message(this, Prompter::Icon::Information, QStringLiteral("Nothing to Save"), QStringLiteral("No analysis results to save yet."));
        return;
    }
    const QString proposed = QDir(folders_.folder(FolderUse::Save)).filePath(QStringLiteral("energy_analysis_%1.csv").arg(file_time_stamp(clock_->now_local())));
    prompter_->save_file(this, QStringLiteral("Save Analysis Results"), proposed, QStringLiteral("CSV Files (*.csv);;All Files (*)"),
                         [this](const QString& path, const QString&) { save_results_to(path); });
}

// The results shown when the file is chosen are the ones saved.
void EnergyAnalysisWindow::save_results_to(const QString& path)
{
    const auto& last = results_widget->last_results();
    // Tested again because the choice arrives through a callback, and a newer result, possibly an
    // error, may have replaced the one _on_save looked at.
    if (path.isEmpty() || !last || last->plots.empty()) return;
    const Outcome saved = write_results_file(path, *last);
    if (!saved) {
        prompter_->message(this, Prompter::Icon::Critical, QStringLiteral("Save Error"), QStringLiteral("Failed to save results:\n") + saved.reason());
        return;
    }
    // The folder is remembered only after a successful write, whereas loading remembers it as soon
    // as a file is chosen.
    folders_.chosen(FolderUse::Save, path);
    status_label->setText(QStringLiteral("✔  Saved ") + QFileInfo(path).fileName());
}

void EnergyAnalysisWindow::style_live_button() { live_button->setStyleSheet(_is_live ? LIVE_STYLE : NEUTRAL_STYLE); }

void EnergyAnalysisWindow::_set_live_mode(bool on)
{
    _is_live = on;
    style_live_button();
    an_end_spinbox->setEnabled(!end_of_data_checkbox->isChecked());
    if (!on) {
        _live_timer.stop();
        source_label->setText(_channels_ref && !_channels_ref().empty() ? QStringLiteral("Source: live (paused)") : QStringLiteral("Source: none"));
        status_label->clear();
        // The last live snapshot is still in _full_data_dict, so this run analyses the paused data
        // with the current controls.
        _schedule_run();
        return;
    }
    // Forgetting the file means that pausing later falls back to the last live snapshot, not to
    // the file, and lets set_max_time act again.
    _loaded_data.reset();
    _live_timer.start();
    source_label->setText(QStringLiteral("Source: live (reader)"));
    status_label->setText(LIVE_STATUS);
    auto snapshot = std::make_shared<const DataMap>(_channels_ref ? prepare_data_dict_from_channels(_channels_ref()) : DataMap());
    // With no channels yet, the controls and the raw plot keep what they had; the empty map still
    // goes to the worker below.
    if (!snapshot->empty()) {
        _full_data_dict = snapshot;
        _configure_controls_for_data(*_full_data_dict);
        _refresh_temp_graph();
    }
    run_on(snapshot, _channels_ref ? live_coverage_start(_channels_ref()) : std::nullopt);  // the copy just made, not a second one
}

void EnergyAnalysisWindow::_on_live_tick()
{
    // The channels are shared, not copied, here: the analysis thread copies and analyses them,
    // and the raw plot and the ranges follow when its result arrives.
    LiveSnapshot live = _channels_ref ? share_live_channels(_channels_ref()) : LiveSnapshot();
    if (live.empty()) {
        run_on(std::make_shared<const DataMap>());
        return;
    }
    // Unlike run_on, this does not move the end box first, so the end value may lag by a tick. The
    // request carries the end-of-data tick, and show_result moves the box when the answer comes.
    AnalysisRequest request = request_from_controls();
    // _channels_ref can be called without a test here: a live snapshot that is not empty can only
    // have come from it.
    request.covered_from = live_coverage_start(_channels_ref());
    request.live = std::move(live);
    // Raw traces in the answer are what make show_result replace the data, the ranges and the raw
    // plot.
    request.with_raw_traces = true;
    worker_->submit(std::move(request));
}

// Closing only hides the window: the event is ignored, so the object, its data and its settings
// remain for show_window. The live flag is cleared directly because _set_live_mode(false) would
// schedule another run.
void EnergyAnalysisWindow::closeEvent(QCloseEvent* event)
{
    _live_timer.stop();
    ++debounce_serial_;  // a change's waiting run is dropped
    _is_live = false;
    style_live_button();
    emit window_closed();
    hide();
    event->ignore();
}

}  // namespace vorin::energy
