#include "energy_plots.h"

#include <algorithm>
#include <cmath>

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QVBoxLayout>
#include <qcustomplot.h>

#include "analysis/results_file.h"
#include "plotting/display_processing.h"

namespace vorin::energy {
namespace {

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
    plot->setAutoAddPlottableToLegend(false);
    plot->setPlottingHint(QCP::phFastPolylines, true);
    for (QCPAxis* axis : {plot->xAxis, plot->yAxis}) {
        axis->grid()->setVisible(true);
        axis->grid()->setPen(QPen(QColor(0, 0, 0, 77), 0, Qt::DotLine));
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

// Long traces are reduced with the live plots' peak-preserving min/max decimation first, so a
// redraw costs the same whatever the length of the run.
// Recorded times step backwards now and then, and a reading may be infinite: the plot gets
// finite points in time order, or it would leave out part of the trace or lose its range.
std::pair<std::vector<double>, std::vector<double>> finite_in_time_order(const std::vector<double>& x,
                                                                         const std::vector<double>& y)
{
    const std::size_t n = std::min(x.size(), y.size());
    std::vector<std::size_t> kept;
    kept.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        if (std::isfinite(x[i]) && std::isfinite(y[i])) kept.push_back(i);
    const bool ascending = std::is_sorted(kept.begin(), kept.end(), [&](std::size_t a, std::size_t b) { return x[a] < x[b]; });
    if (!ascending) std::stable_sort(kept.begin(), kept.end(), [&](std::size_t a, std::size_t b) { return x[a] < x[b]; });
    std::pair<std::vector<double>, std::vector<double>> out;
    out.first.reserve(kept.size());
    out.second.reserve(kept.size());
    for (std::size_t i : kept) {
        out.first.push_back(x[i]);
        out.second.push_back(y[i]);
    }
    return out;
}

bool all_finite(const std::vector<double>& v)
{
    return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
}

QVector<QCPGraphData> points(const std::vector<double>& x_in, const std::vector<double>& y_in)
{
    // The usual trace (finite, in time order) is decimated in place; only others are copied.
    const bool usual = x_in.size() == y_in.size() && ascending_and_finite(x_in) && all_finite(y_in);
    const auto repaired = usual ? std::pair<std::vector<double>, std::vector<double>>() : finite_in_time_order(x_in, y_in);
    const std::vector<double>& x = usual ? x_in : repaired.first;
    const std::vector<double>& y = usual ? y_in : repaired.second;
    const vorin::Series shown = _decimate_for_display(x.data(), y.data(), x.size());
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
    for (const Marker& m : {ANALYSIS_START, ANALYSIS_END, ZEROING_START, ZEROING_END})
        legend->addWidget(new QLabel(QStringLiteral("<span style='color:%1; font-size:14px'>▍</span>"
                                                    "<span style='color:#444; font-size:11px'> %2</span>")
                                         .arg(QLatin1String(m.colour), QLatin1String(m.name)),
                                     this));
    legend->addStretch();
    layout->addLayout(legend);
    plot = new QCustomPlot(this);
    style_plot(plot);
    label_axes(plot, QStringLiteral("Time (s)"), QStringLiteral("Temperature (°C)"), 11);
    plot->setMinimumHeight(180);
    plot->setMaximumHeight(260);
    layout->addWidget(plot);
}

void RawTemperatureWidget::update_data(const DataMap& data, double a0, double z0, double z1, double a1)
{
    plot->clearGraphs();
    plot->clearItems();
    _plot_items.clear();
    _indicator_lines.clear();
    _region_analysis = nullptr;
    if (data.empty()) {
        plot->replot();
        return;
    }
    plot->legend->clearItems();
    if (data.size() > 1 && !legend_added_) {
        legend_added_ = true;
        plot->legend->setVisible(true);
        plot->axisRect()->insetLayout()->setInsetAlignment(0, Qt::AlignTop | Qt::AlignLeft);
        plot->axisRect()->insetLayout()->setMargins(QMargins(10, 10, 0, 0));
    }
    int p = 0;
    for (const auto& [key, series] : data.items()) {
        if (series.time.empty()) continue;
        const bool block = key.startsWith(QLatin1String("BlockRef"));
        const QColor colour(QString::fromLatin1(block ? "#888888" : TRACE_PALETTE[p++ % 12]));
        QCPGraph* g = plot->addGraph();
        g->setPen(QPen(colour, 1.5));
        g->setAntialiased(false);  // redrawn every second in live mode
        g->setName(key);
        g->data()->set(points(series.time, series.temp), true);
        if (legend_added_) g->addToLegend();
        _plot_items << g;
    }
    plot->rescaleAxes();
    draw_markers(a0, z0, z1, a1);
}

void RawTemperatureWidget::update_indicators(double a0, double z0, double z1, double a1)
{
    for (QCPItemStraightLine* line : _indicator_lines) plot->removeItem(line);
    _indicator_lines.clear();
    if (_region_analysis) plot->removeItem(_region_analysis);
    _region_analysis = nullptr;
    draw_markers(a0, z0, z1, a1);
}

void RawTemperatureWidget::draw_markers(double a0, double z0, double z1, double a1)
{
    _region_analysis = new QCPItemRect(plot);
    _region_analysis->topLeft->setTypeY(QCPItemPosition::ptAxisRectRatio);
    _region_analysis->bottomRight->setTypeY(QCPItemPosition::ptAxisRectRatio);
    _region_analysis->topLeft->setCoords(a0, 0);
    _region_analysis->bottomRight->setCoords(a1, 1);
    _region_analysis->setPen(Qt::NoPen);
    _region_analysis->setBrush(QColor(230, 81, 0, 25));
    const std::pair<Marker, double> lines[] = {{ANALYSIS_START, a0}, {ZEROING_START, z0}, {ZEROING_END, z1}, {ANALYSIS_END, a1}};
    for (const auto& [marker, x] : lines) {
        auto* line = new QCPItemStraightLine(plot);
        line->setPen(QPen(QColor(QLatin1String(marker.colour)), 2, marker.style));
        line->point1->setCoords(x, 0);
        line->point2->setCoords(x, 1);
        _indicator_lines << line;
    }
    plot->replot(QCustomPlot::rpQueuedReplot);
}

EnergyResultsWidget::EnergyResultsWidget(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* splitter = new QSplitter(Qt::Vertical, this);
    plot_widget = new QCustomPlot(splitter);
    style_plot(plot_widget);
    text_output = new QPlainTextEdit(splitter);
    text_output->setReadOnly(true);
    QFont mono(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(12);
    text_output->setFont(mono);
    text_output->setMaximumHeight(160);
    text_output->setVisible(false);
    splitter->addWidget(plot_widget);
    splitter->addWidget(text_output);
    splitter->setSizes({400, 160});
    layout->addWidget(splitter);
}

void EnergyResultsWidget::display_results(const AnalysisResult& result)
{
    plot_widget->clearGraphs();
    _plot_items.clear();
    text_output->clear();
    _last_results = result;
    if (result.plots.size() > 1 && !legend_added_) {
        legend_added_ = true;
        plot_widget->legend->setVisible(true);
    }
    for (std::size_t i = 0; i < result.plots.size(); ++i) {
        const PlotRecord& p = result.plots[i];
        if (i == 0) label_axes(plot_widget, p.xlabel, p.ylabel, 12);
        if (p.x().empty() || p.y.empty()) continue;
        QCPGraph* g = plot_widget->addGraph();
        g->setPen(QPen(QColor(QString::fromLatin1(TRACE_PALETTE[i % 8])), 2));
        g->setAntialiased(false);
        g->setName(p.label);
        g->data()->set(points(p.x(), p.y), true);
        if (legend_added_) g->addToLegend();
        _plot_items << g;
    }
    plot_widget->rescaleAxes();
    plot_widget->replot(QCustomPlot::rpQueuedReplot);
    text_output->setPlainText(result.text);
    text_output->setVisible(!result.text.isEmpty());
}

}  // namespace vorin::energy
