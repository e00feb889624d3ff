// Tools ▸ Span Statistics…: per visible channel of the run, the samples, mean, SD, min, max and
// drift over a span — the plot's visible time range (moving with it while it follows the live
// edge), the two measured points, or a span typed in seconds or clock time (an empty end
// reaches the live edge). Each channel's log keeps the moments of its blocks of rows, so a
// day's span costs a few thousand rows and is taken on the window's thread twice a second.
// What needs every sample — the onset (where the trailing rate first reaches a threshold), the
// peak, the area and, against a reference channel, the statistics of ΔT — is worked out on a
// worker from rows shared out of the logs; its onsets are marked on the plot. "Copy" and
// "Save Results…" give the table as CSV.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QDialog>

#include "analysis/span_answers.h"
#include "common/folder_memory.h"
#include "common/span_statistics.h"
#include "common/task.h"

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QTableWidget;
class QTabWidget;
class QTimer;

namespace vorin {

class LivePlot;
class PlateView;
class Prompter;
class Run;

// One channel's statistics over a span.
struct SpanRow {
    int channel_id = 0;
    QString place;  // "A1" for a well, the name for a block reference
    QString name;
    stats::SpanMoments moments;                  // of the values, or of ΔT once answered
    std::optional<analysis::SpanAnswer> answer;  // from every sample, once worked out
};
// The rows of the channels shown, in identifier order, over [from, to] (inclusive).
std::vector<SpanRow> span_rows(const Run& run, double from, double to);
// The table as CSV: channel,name,samples,mean_C,sd_C,min_C,max_C,drift_C_per_h, then
// onset_s,peak_C,peak_s,area_K_s (empty until worked out).
std::string span_rows_csv(const std::vector<SpanRow>& rows);

class SpanStatisticsWindow : public QDialog {
    Q_OBJECT
public:
    enum class SpanSource { Visible, Measured, Typed };
    // What the plate's wells are coloured by: a column of the table, or the temperature at a
    // time of the run (replayed with the slider).
    enum class PlateResult { Mean, SD, Min, Max, Drift, Onset, Peak, Area, TemperatureAt };
    struct Context {
        const Run& run;
        LivePlot& plot;
        std::shared_ptr<Prompter> prompter;
        FolderMemory folders;
    };
    SpanStatisticsWindow(Context context, QWidget* parent);

    void set_span_source(SpanSource source);
    // Values as ΔT to this channel (none: the values themselves).
    void set_reference(std::optional<int> channel_id);
    void set_onset_settings(double rate_threshold, double window);
    // A worker is working out the answers that need every sample.
    bool answering() const { return answering_ != nullptr; }
    // The typed span's ends as the user would type them (seconds or HH:MM[:SS]; empty: open).
    void set_typed_span(const QString& from, const QString& to);
    // The span in force; none while it cannot be had (no measurement, a typing error).
    std::optional<std::pair<double, double>> span() const;
    const std::vector<SpanRow>& rows() const { return rows_; }
    QString problem() const;  // why there is no span, as the window says it
    void refresh();
    void colour_plate_by(PlateResult result);
    // The plate shows every well's temperature at this time of the run (its newest sample then).
    void replay_at(double seconds);
    void play_replay(bool playing);  // through the whole run in about twenty seconds
    PlateView* plate() const { return plate_; }
    void copy_table() const;
    void save_results();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // What the worker answers for: the span, the reference and the onset's settings.
    struct Question {
        std::pair<double, double> span;
        std::optional<int> reference;
        analysis::OnsetSettings onset;
        std::size_t samples;  // in the span (and the reference's log): more came in
        bool operator==(const Question& o) const
        {
            return span == o.span && reference == o.reference && onset.rate_threshold == o.onset.rate_threshold &&
                   onset.window == o.onset.window && samples == o.samples;
        }
    };
    Question question_now() const;
    void build();
    QLayout* build_answer_settings();
    QWidget* build_plate_page();
    void show_rows();
    void show_span_text();
    void show_plate();
    std::pair<double, double> run_times() const;  // the first and newest sample's
    void step_replay();
    void fill_reference_choices();
    std::optional<int> reference() const;
    void ask_worker();
    void take_answers(const Question& question, std::map<int, analysis::SpanAnswer> answers);
    bool answers_fit() const;  // the answers are for the reference and settings chosen now

    Context context_;
    QComboBox* source_ = nullptr;
    QLineEdit* from_ = nullptr;
    QLineEdit* to_ = nullptr;
    QLabel* span_label_ = nullptr;
    QComboBox* reference_ = nullptr;
    QDoubleSpinBox* onset_rate_ = nullptr;
    QDoubleSpinBox* rate_window_ = nullptr;
    QTableWidget* table_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    PlateView* plate_ = nullptr;
    QComboBox* colour_by_ = nullptr;
    QSlider* replay_ = nullptr;
    QPushButton* play_ = nullptr;
    QLabel* replay_label_ = nullptr;
    QTimer* play_timer_ = nullptr;
    double replay_time_ = 0;
    QTimer* follow_timer_ = nullptr;
    std::vector<SpanRow> rows_;
    std::unique_ptr<Task<std::map<int, analysis::SpanAnswer>>> answering_;
    std::optional<Question> answered_;  // what the answers below are for
    std::map<int, analysis::SpanAnswer> answers_;
};

}  // namespace vorin
