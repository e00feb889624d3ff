// Tools ▸ Span Statistics…: per visible channel of the run, the samples, mean, SD, min, max and
// drift over a span — the plot's visible time range (moving with it while it follows the live
// edge), the two measured points, or a span typed in seconds or clock time (an empty end
// reaches the live edge). Each channel's log keeps the moments of its blocks of rows, so a
// day's span costs a few thousand rows and is taken on the window's thread twice a second.
// "Copy" and "Save Results…" give the table as CSV.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QDialog>

#include "common/folder_memory.h"
#include "common/span_statistics.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QTableWidget;
class QTimer;

namespace vorin {

class LivePlot;
class Prompter;
class Run;

// One channel's statistics over a span.
struct SpanRow {
    int channel_id = 0;
    QString place;  // "A1" for a well, the name for a block reference
    QString name;
    stats::SpanMoments moments;
};
// The rows of the channels shown, in identifier order, over [from, to] (inclusive).
std::vector<SpanRow> span_rows(const Run& run, double from, double to);
// The table as CSV: channel,name,samples,mean_C,sd_C,min_C,max_C,drift_C_per_h.
std::string span_rows_csv(const std::vector<SpanRow>& rows);

class SpanStatisticsWindow : public QDialog {
    Q_OBJECT
public:
    enum class SpanSource { Visible, Measured, Typed };
    struct Context {
        const Run& run;
        LivePlot& plot;
        std::shared_ptr<Prompter> prompter;
        FolderMemory folders;
    };
    SpanStatisticsWindow(Context context, QWidget* parent);

    void set_span_source(SpanSource source);
    // The typed span's ends as the user would type them (seconds or HH:MM[:SS]; empty: open).
    void set_typed_span(const QString& from, const QString& to);
    // The span in force; none while it cannot be had (no measurement, a typing error).
    std::optional<std::pair<double, double>> span() const;
    const std::vector<SpanRow>& rows() const { return rows_; }
    QString problem() const;  // why there is no span, as the window says it
    void refresh();
    void copy_table() const;
    void save_results();

private:
    void build();
    void show_rows();
    void show_span_text();

    Context context_;
    QComboBox* source_ = nullptr;
    QLineEdit* from_ = nullptr;
    QLineEdit* to_ = nullptr;
    QLabel* span_label_ = nullptr;
    QTableWidget* table_ = nullptr;
    QTimer* follow_timer_ = nullptr;
    std::vector<SpanRow> rows_;
};

}  // namespace vorin
