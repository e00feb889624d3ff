// The Energy Analysis window's two plots: the raw temperature traces with the analysis and
// zeroing markers, and the energy curves above the results text. Neither reacts to the mouse.
#pragma once

#include <memory>

#include <QWidget>

#include "analysis/display_traces.h"
#include "analysis/energy_analysis.h"

class QCustomPlot;
class QCPGraph;
class QCPItemStraightLine;
class QCPItemRect;
class QPlainTextEdit;

namespace vorin::energy {

class RawTemperatureWidget : public QWidget {
    Q_OBJECT
public:
    explicit RawTemperatureWidget(QWidget* parent = nullptr);
    void update_data(const DataMap& data, double analysis_start, double zeroing_start, double zeroing_end, double analysis_end);
    // Traces already prepared for display (by the analysis thread).
    void show_traces(const std::vector<DisplayTrace>& traces, double analysis_start, double zeroing_start, double zeroing_end,
                     double analysis_end);
    void update_indicators(double analysis_start, double zeroing_start, double zeroing_end, double analysis_end);

    QCustomPlot* plot() const { return plot_; }
    const QList<QCPGraph*>& lines() const { return lines_; }
    const QList<QCPItemStraightLine*>& indicator_lines() const { return indicator_lines_; }

private:
    void draw_markers(double analysis_start, double zeroing_start, double zeroing_end, double analysis_end);
    QCustomPlot* plot_;
    QList<QCPGraph*> lines_;
    QList<QCPItemStraightLine*> indicator_lines_;
    QCPItemRect* region_analysis_ = nullptr;
    bool legend_added_ = false;
};

class EnergyResultsWidget : public QWidget {
    Q_OBJECT
public:
    explicit EnergyResultsWidget(QWidget* parent = nullptr);
    // `traces`, when given, are the result's plots already prepared for display.
    void display_results(const AnalysisResult& result, const std::vector<vorin::Series>* traces = nullptr);
    void display_results(std::shared_ptr<const AnalysisResult> result, const std::vector<vorin::Series>* traces = nullptr);

    QCustomPlot* plot() const { return plot_; }
    QPlainTextEdit* text_output() const { return text_; }
    const QList<QCPGraph*>& lines() const { return lines_; }
    const std::shared_ptr<const AnalysisResult>& last_results() const { return last_results_; }

private:
    QCustomPlot* plot_;
    QPlainTextEdit* text_;
    QList<QCPGraph*> lines_;
    std::shared_ptr<const AnalysisResult> last_results_;
    bool legend_added_ = false;
};

inline const char* const TRACE_PALETTE[12] = {"#F57C00", "#D32F2F", "#7CB342", "#1A237E", "#9C27B0", "#00BCD4",
                                              "#795548", "#E91E63", "#4CAF50", "#FF5722", "#3F51B5", "#CDDC39"};

}  // namespace vorin::energy
