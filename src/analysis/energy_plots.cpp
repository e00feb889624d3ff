/*
 * Turns display-ready series into graphs in two widgets that share one refresh scheme. Incoming
 * names are compared with the graphs already drawn: if they match in the same order only the
 * points are swapped, otherwise graphs and legend are built anew. The graph and item lists hold
 * plain pointers to objects the plot owns, so they have to be emptied whenever the plot is
 * cleared. Axes are scaled to the graphs alone; the markers are plot items and do not widen the
 * range. Once a widget has shown several graphs at the same time, its legend stays in use for
 * later rebuilds.
 */
#include "energy_plots.h"

#include <QScrollBar>
#include <QTextCursor>

#include <algorithm>
#include <cmath>

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QVBoxLayout>
#include <qcustomplot.h>

#include "analysis/display_traces.h"
#include "analysis/results_file.h"
#include "plotting/display_processing.h"
#include "plotting/legend_columns.h"
#include "plotting/tick_labels.h"
#include "plotting/wide_line_graph.h"

namespace vorin::energy {
namespace {

// A live refresh rewrites the results every second: the reader's scroll position and selection
// stay where they were while the new text is at least as long (only numbers changed).
void replace_text_keeping_place(QPlainTextEdit* edit, const QString& text)
{
    const QString old = edit->toPlainText();
    // Identical text leaves the widget untouched, so a refresh without news costs no layout.
    if (old == text) return;
    // Anchor and position are offsets into the old text; they surely exist in the new one only if
    // it is no shorter.
    const bool keep = text.size() >= old.size();
    const int vertical = edit->verticalScrollBar()->value(), horizontal = edit->horizontalScrollBar()->value();
    // Cursor and scroll values are read before setPlainText, which resets them.
    const QTextCursor cursor = edit->textCursor();
    const int anchor = cursor.anchor(), position = cursor.position();
    edit->setPlainText(text);
    if (!keep) return;
    QTextCursor restored = edit->textCursor();
    // The anchor goes first and the position follows with KeepAnchor, which also preserves the
    // direction: anchor 40 with position 25 comes back as a backward selection of 15 characters.
    restored.setPosition(anchor);
    restored.setPosition(position, QTextCursor::KeepAnchor);
    edit->setTextCursor(restored);
    // The scroll bars come last because setTextCursor may scroll to bring the cursor into view.
    edit->verticalScrollBar()->setValue(vertical);
    edit->horizontalScrollBar()->setValue(horizontal);
}

struct Marker {
    const char* name;
    const char* colour;
    Qt::PenStyle style;
};
const Marker ANALYSIS_START{"analysis start", "#4A148C", Qt::SolidLine};
const Marker ANALYSIS_END{"analysis end", "#B71C1C", Qt::SolidLine};
const Marker ZEROING_START{"zeroing start", "#1565C0", Qt::DotLine};
const Marker ZEROING_END{"zeroing end", "#E65100", Qt::DotLine};

void style_plot(QCustomPlot* plot)
{
    plot->setBackground(Qt::white);
    plot->setInteractions(QCP::Interactions());  // no panning, zooming or menus
    // Graphs enter the legend only through the explicit addToLegend calls below, so a single trace
    // can go without a legend.
    plot->setAutoAddPlottableToLegend(false);
    plot->setPlottingHint(QCP::phFastPolylines, true);
    for (QCPAxis* axis : {plot->xAxis, plot->yAxis}) {
        axis->grid()->setVisible(true);
        // Width 0 is a cosmetic pen, one pixel wide at any scale; alpha 77 of 255 makes the grid
        // about 30 % opaque.
        axis->grid()->setPen(QPen(QColor(0, 0, 0, 77), 0, Qt::DotLine));
        use_even_decimals(axis);
    }
}

void label_axes(QCustomPlot* plot, const QString& x, const QString& y, int pixels)
{
    QFont font;
    font.setPixelSize(pixels);
    for (QCPAxis* axis : {plot->xAxis, plot->yAxis}) {
        axis->setLabelFont(font);
        axis->setLabelColor(QColor(QStringLiteral("#333")));
    }
    plot->xAxis->setLabel(x);
    plot->yAxis->setLabel(y);
}

// Pairs the two vectors by index, so the second needs at least as many values as the first. The
// order is kept, and the callers pass the outcome on as already sorted, so the x values must
// ascend.
QVector<QCPGraphData> points(const vorin::Series& shown)
{
    QVector<QCPGraphData> out(static_cast<qsizetype>(shown.first.size()));
    for (qsizetype i = 0; i < out.size(); ++i) out[i] = {shown.first[static_cast<std::size_t>(i)], shown.second[static_cast<std::size_t>(i)]};
    return out;
}

}  // namespace

RawTemperatureWidget::RawTemperatureWidget(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto* legend = new QHBoxLayout();
    legend->setContentsMargins(4, 0, 4, 0);
    legend->setSpacing(16);
    // The markers are plot items, which the plot's own legend does not list, so they are explained
    // by a fixed row of labels above it.
    for (const Marker& m : {ANALYSIS_START, ANALYSIS_END, ZEROING_START, ZEROING_END})
        legend->addWidget(new QLabel(QStringLiteral("<span style='color:%1; font-size:14px'>▍</span>"
                                                    "<span style='color:#444; font-size:11px'> %2</span>")
                                         .arg(QLatin1String(m.colour), QLatin1String(m.name)),
                                     this));
    legend->addStretch();
    layout->addLayout(legend);
    plot_ = new QCustomPlot(this);
    plot_->setObjectName(QStringLiteral("raw_plot"));
    style_plot(plot_);
    label_axes(plot_, QStringLiteral("Time (s)"), QStringLiteral("Temperature (°C)"), 11);
    keep_legend_entries_visible(plot_, LegendPlace::Inset);
    plot_->setMinimumHeight(180);
    plot_->setMaximumHeight(260);
    layout->addWidget(plot_);
}

void RawTemperatureWidget::update_data(const DataMap& data, double a0, double z0, double z1, double a1)
{
    std::vector<DisplayTrace> traces;
    // Series without samples get no trace. A channel's first sample therefore changes the list of
    // names and leads to one full rebuild in show_traces.
    for (const auto& [key, series] : data.items())
        if (!series.time.empty()) traces.push_back({key, trace_for_display(series.time, series.temp)});
    show_traces(traces, a0, z0, z1, a1);
}

namespace {

// True when the plot_ already has one graph per trace with the same names in the same order:
// a live refresh then only swaps the points (no new graphs, no legend layout).
bool same_names(const QList<QCPGraph*>& graphs, const QStringList& names)
{
    if (graphs.size() != names.size()) return false;
    for (qsizetype i = 0; i < graphs.size(); ++i)
        if (graphs[i]->name() != names[i]) return false;
    return true;
}

}  // namespace

void RawTemperatureWidget::show_traces(const std::vector<DisplayTrace>& traces, double a0, double z0, double z1, double a1)
{
    QStringList names;
    for (const DisplayTrace& trace : traces) names << trace.key;
    // With no traces, the empty name list would match an empty lines_ and markers would be drawn
    // on a blank plot; the first test sends that case to the clearing path.
    if (!traces.empty() && same_names(lines_, names)) {
        // Index i means the same trace in both lists, as same_names has just shown. The flag true
        // tells the container that the points are sorted, which skips a sort.
        for (std::size_t i = 0; i < traces.size(); ++i) lines_[static_cast<qsizetype>(i)]->data()->set(points(traces[i].points), true);
        plot_->rescaleAxes();
        // Ends in draw_markers, which queues the replot, so none is needed here.
        update_indicators(a0, z0, z1, a1);
        return;
    }
    // The plot deletes its graphs and items here. The lists and region_analysis_ are emptied with
    // them, or they would keep dangling pointers that the next update_indicators would use.
    plot_->clearGraphs();
    plot_->clearItems();
    lines_.clear();
    indicator_lines_.clear();
    region_analysis_ = nullptr;
    if (traces.empty()) {
        plot_->replot();
        return;
    }
    plot_->legend->clearItems();
    // Runs once in the widget's life, at the first rebuild with two or more traces. After 1, 3 and
    // again 1 trace, the first plot has no legend and the last one still shows a legend with a
    // single entry.
    if (traces.size() > 1 && !legend_added_) {
        legend_added_ = true;
        plot_->legend->setVisible(true);
        make_legend_compact(plot_->legend);
        // Index 0 is the legend, the first element of the inset layout.
        plot_->axisRect()->insetLayout()->setInsetAlignment(0, Qt::AlignTop | Qt::AlignLeft);
        plot_->axisRect()->insetLayout()->setMargins(QMargins(10, 10, 0, 0));
    }
    // Counts only the traces that take a palette colour. For BlockRef, A, B the colours are grey,
    // entry 0 and entry 1; a thirteenth coloured trace starts again at entry 0.
    int p = 0;
    for (const DisplayTrace& trace : traces) {
        const bool block = trace.key.startsWith(QLatin1String("BlockRef"));
        const QColor colour(QString::fromLatin1(block ? "#888888" : TRACE_PALETTE[p++ % 12]));
        QCPGraph* g = WideLineGraph::add(plot_);
        g->setPen(QPen(colour, 1.5));
        g->setAntialiased(false);  // redrawn every second in live mode
        // The key is stored unchanged because same_names compares it at the next refresh.
        g->setName(trace.key);
        g->data()->set(points(trace.points), true);
        if (legend_added_) g->addToLegend();
        lines_ << g;
    }
    plot_->legend->setVisible(legend_added_ && plot_->legend->itemCount() > 0);
    plot_->rescaleAxes();
    draw_markers(a0, z0, z1, a1);
}

// Replaces the markers without touching the graphs or the axis ranges. removeItem also deletes the
// item, so the pointers are dropped straight after.
void RawTemperatureWidget::update_indicators(double a0, double z0, double z1, double a1)
{
    for (QCPItemStraightLine* line : indicator_lines_) plot_->removeItem(line);
    indicator_lines_.clear();
    if (region_analysis_) plot_->removeItem(region_analysis_);
    region_analysis_ = nullptr;
    draw_markers(a0, z0, z1, a1);
}

// Adds new items without removing earlier ones, so both callers clear the old markers first.
void RawTemperatureWidget::draw_markers(double a0, double z0, double z1, double a1)
{
    region_analysis_ = new QCPItemRect(plot_);
    // The vertical type is a ratio of the axis rect, 0 at the top and 1 at the bottom, so the band
    // fills the full height at any temperature range while x stays in seconds. The type is set
    // before the coordinates because changing it converts the existing ones to keep the pixel
    // position.
    region_analysis_->topLeft->setTypeY(QCPItemPosition::ptAxisRectRatio);
    region_analysis_->bottomRight->setTypeY(QCPItemPosition::ptAxisRectRatio);
    region_analysis_->topLeft->setCoords(a0, 0);
    region_analysis_->bottomRight->setCoords(a1, 1);
    region_analysis_->setPen(Qt::NoPen);
    region_analysis_->setBrush(QColor(230, 81, 0, 25));
    // This order is also the order of indicator_lines_: analysis start, zeroing start, zeroing
    // end, analysis end.
    const std::pair<Marker, double> lines[] = {{ANALYSIS_START, a0}, {ZEROING_START, z0}, {ZEROING_END, z1}, {ANALYSIS_END, a1}};
    for (const auto& [marker, x] : lines) {
        auto* line = new QCPItemStraightLine(plot_);
        line->setPen(QPen(QColor(QLatin1String(marker.colour)), 2, marker.style));
        // Two points with the same x define a vertical line that runs on past both, so the y
        // values 0 and 1 only have to differ.
        line->point1->setCoords(x, 0);
        line->point2->setCoords(x, 1);
        indicator_lines_ << line;
    }
    plot_->replot(QCustomPlot::rpQueuedReplot);
}

EnergyResultsWidget::EnergyResultsWidget(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* splitter = new QSplitter(Qt::Vertical, this);
    plot_ = new QCustomPlot(splitter);
    plot_->setObjectName(QStringLiteral("energy_plot"));
    style_plot(plot_);
    keep_legend_entries_visible(plot_, LegendPlace::Inset);
    text_ = new QPlainTextEdit(splitter);
    text_->setObjectName(QStringLiteral("results_text"));
    text_->setReadOnly(true);
    QFont mono(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(12);
    text_->setFont(mono);
    text_->setMaximumHeight(160);
    // Stays hidden until a rebuild brings a result with text.
    text_->setVisible(false);
    splitter->addWidget(plot_);
    splitter->addWidget(text_);
    splitter->setSizes({400, 160});
    layout->addWidget(splitter);
}

// Makes one copy of the result, so the caller's object need not outlive the call.
void EnergyResultsWidget::display_results(const AnalysisResult& result, const std::vector<vorin::Series>* traces)
{
    display_results(std::make_shared<const AnalysisResult>(result), traces);
}

void EnergyResultsWidget::display_results(std::shared_ptr<const AnalysisResult> shown, const std::vector<vorin::Series>* traces)
{
    // The pointer must not be null. The reference stays valid after the move below because
    // last_results_ then owns the same object.
    const AnalysisResult& result = *shown;
    last_results_ = std::move(shown);  // shared, not copied: a result of a long run is large
    // Prepared series are matched to plots by index; a plot beyond the end of `traces`, or every
    // plot when none are given, is prepared here from its full data.
    const auto shown_points = [&](std::size_t i) {
        const PlotRecord& p = result.plots[i];
        return points(traces && i < traces->size() ? (*traces)[i] : trace_for_display(p.x(), p.y));
    };
    QStringList names;
    bool all_drawn = true;
    for (const PlotRecord& p : result.plots) {
        names << p.label;
        // A plot that had points and is now empty still matches by name; this flag sends it to the
        // rebuild, which leaves it out.
        all_drawn = all_drawn && !p.x().empty() && !p.y.empty();
    }
    if (all_drawn && !names.isEmpty() && same_names(lines_, names)) {  // a live refresh
        for (std::size_t i = 0; i < result.plots.size(); ++i) lines_[static_cast<qsizetype>(i)]->data()->set(shown_points(i), true);
        plot_->rescaleAxes();
        plot_->replot(QCustomPlot::rpQueuedReplot);
        replace_text_keeping_place(text_, result.text);
        return;
    }
    plot_->clearGraphs();
    lines_.clear();
    text_->clear();
    if (result.plots.size() > 1 && !legend_added_) {
        legend_added_ = true;
        plot_->legend->setVisible(true);
        make_legend_compact(plot_->legend);
    }
    for (std::size_t i = 0; i < result.plots.size(); ++i) {
        const PlotRecord& p = result.plots[i];
        // Comes before the emptiness test, so the first plot names the axes even when it has no
        // points itself.
        if (i == 0) label_axes(plot_, p.xlabel, p.ylabel, 12);
        if (p.x().empty() || p.y.empty()) continue;
        QCPGraph* g = WideLineGraph::add(plot_);
        // The colour follows the plot's index, skipped plots included: if the second of three is
        // empty, the third still gets entry 2. The ninth plot starts again at entry 0.
        g->setPen(QPen(QColor(QString::fromLatin1(TRACE_PALETTE[i % 8])), 2));
        g->setAntialiased(false);
        g->setName(p.label);
        g->data()->set(shown_points(i), true);
        if (legend_added_) g->addToLegend();
        lines_ << g;
    }
    plot_->legend->setVisible(legend_added_ && plot_->legend->itemCount() > 0);  // never an empty box
    plot_->rescaleAxes();
    plot_->replot(QCustomPlot::rpQueuedReplot);
    text_->setPlainText(result.text);
    text_->setVisible(!result.text.isEmpty());
}

}  // namespace vorin::energy
