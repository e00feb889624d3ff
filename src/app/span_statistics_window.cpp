#include "app/span_statistics_window.h"

#include <cmath>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "analysis/saved_run.h"
#include "app/live_plot.h"
#include "common/csv.h"
#include "common/csv_file.h"
#include "plotting/plot_readout.h"
#include "run/run.h"
#include "widgets/prompter.h"

namespace vorin {
namespace {

constexpr int FOLLOW_INTERVAL_MS = 500;  // a live span's table follows the new samples
constexpr int DECIMALS = 6;              // in the CSV; the table shows what a reader resolves

const QStringList HEADERS = {QStringLiteral("Channel"),   QStringLiteral("Name"),        QStringLiteral("Samples"),
                             QStringLiteral("Mean (°C)"), QStringLiteral("SD (°C)"),     QStringLiteral("Min (°C)"),
                             QStringLiteral("Max (°C)"),  QStringLiteral("Drift (°C/h)")};

// The row's values in table order after the names; none where there is no value.
std::vector<std::optional<double>> values_of(const stats::SpanMoments& m)
{
    const bool any = m.count() > 0;
    const std::optional<double> slope = m.slope();
    return {any ? std::optional<double>(m.mean()) : std::nullopt, m.sd(), any ? std::optional<double>(m.min()) : std::nullopt,
            any ? std::optional<double>(m.max()) : std::nullopt, slope ? std::optional<double>(*slope * 3600.0) : std::nullopt};
}

}  // namespace

std::vector<SpanRow> span_rows(const Run& run, double from, double to)
{
    std::vector<SpanRow> rows;
    for (const auto& [id, record] : run.channels()) {
        if (!record.visible) continue;
        const ChannelLog& log = record.controller->logged_data();
        const auto [first, end] = log.rows_between(from, to);
        const QString name = record.controller->get_display_name();
        const QString place = record.kind == ChannelKind::Well ? run.grid_name(id) : name;
        rows.push_back({id, place, name, log.moments(first, end)});
    }
    return rows;
}

std::string span_rows_csv(const std::vector<SpanRow>& rows)
{
    std::string out = "channel,name,samples,mean_C,sd_C,min_C,max_C,drift_C_per_h\r\n";
    for (const SpanRow& row : rows) {
        csv::append_field(out, row.place);
        out += ',';
        csv::append_field(out, row.name);
        out += ',' + std::to_string(row.moments.count());
        for (const std::optional<double>& v : values_of(row.moments)) {
            out += ',';
            if (v) csv::append_fixed(out, *v, DECIMALS);
        }
        out += "\r\n";
    }
    return out;
}

SpanStatisticsWindow::SpanStatisticsWindow(Context context, QWidget* parent) : QDialog(parent), context_(std::move(context))
{
    setObjectName(QStringLiteral("span_statistics_window"));
    setWindowTitle(QStringLiteral("Span Statistics"));
    setAttribute(Qt::WA_DeleteOnClose);
    build();
    follow_timer_ = new QTimer(this);
    follow_timer_->setInterval(FOLLOW_INTERVAL_MS);
    connect(follow_timer_, &QTimer::timeout, this, &SpanStatisticsWindow::refresh);
    follow_timer_->start();
    refresh();
}

void SpanStatisticsWindow::build()
{
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    source_ = new QComboBox(this);
    source_->setObjectName(QStringLiteral("span_source"));
    source_->addItems({QStringLiteral("Visible range"), QStringLiteral("Measured points"), QStringLiteral("Typed span")});
    form->addRow(QStringLiteral("Span:"), source_);
    auto* typed = new QHBoxLayout;
    from_ = new QLineEdit(this);
    to_ = new QLineEdit(this);
    from_->setObjectName(QStringLiteral("span_from"));
    to_->setObjectName(QStringLiteral("span_to"));
    from_->setPlaceholderText(QStringLiteral("run start"));
    to_->setPlaceholderText(QStringLiteral("live edge"));
    const QString hint = QStringLiteral("Seconds from the run's start (600) or a clock time (14:05 or 14:05:30)");
    from_->setToolTip(hint);
    to_->setToolTip(hint);
    typed->addWidget(new QLabel(QStringLiteral("From"), this));
    typed->addWidget(from_);
    typed->addWidget(new QLabel(QStringLiteral("To"), this));
    typed->addWidget(to_);
    form->addRow(QString(), typed);
    span_label_ = new QLabel(this);
    span_label_->setObjectName(QStringLiteral("span_label"));
    form->addRow(QString(), span_label_);
    layout->addLayout(form);
    table_ = new QTableWidget(0, HEADERS.size(), this);
    table_->setObjectName(QStringLiteral("span_table"));
    table_->setHorizontalHeaderLabels(HEADERS);
    table_->verticalHeader()->hide();
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    layout->addWidget(table_, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    QPushButton* copy = buttons->addButton(QStringLiteral("Copy"), QDialogButtonBox::ActionRole);
    QPushButton* save = buttons->addButton(QStringLiteral("Save Results…"), QDialogButtonBox::ActionRole);
    copy->setObjectName(QStringLiteral("span_copy"));
    save->setObjectName(QStringLiteral("span_save"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    connect(copy, &QPushButton::clicked, this, &SpanStatisticsWindow::copy_table);
    connect(save, &QPushButton::clicked, this, &SpanStatisticsWindow::save_results);
    connect(source_, &QComboBox::currentIndexChanged, this, [this](int) { refresh(); });
    for (QLineEdit* edit : {from_, to_}) {
        connect(edit, &QLineEdit::textEdited, this, [this] { set_span_source(SpanSource::Typed); });
        connect(edit, &QLineEdit::editingFinished, this, &SpanStatisticsWindow::refresh);
    }
    resize(760, 420);
}

void SpanStatisticsWindow::set_span_source(SpanSource source)
{
    if (source_->currentIndex() == static_cast<int>(source)) return refresh();
    source_->setCurrentIndex(static_cast<int>(source));  // refreshes
}

void SpanStatisticsWindow::set_typed_span(const QString& from, const QString& to)
{
    from_->setText(from);
    to_->setText(to);
    set_span_source(SpanSource::Typed);
}

QString SpanStatisticsWindow::problem() const
{
    switch (static_cast<SpanSource>(source_->currentIndex())) {
    case SpanSource::Visible: return {};
    case SpanSource::Measured:
        return context_.plot.readout(context_.plot.view())->measured_times()
                   ? QString()
                   : QStringLiteral("No measured points: Ctrl+click two points on the plot (or \"Measure\" in its menu)");
    case SpanSource::Typed: break;
    }
    QString error;
    const QDateTime start = context_.run.global_start_datetime();
    for (const QLineEdit* edit : {from_, to_})
        if (!edit->text().trimmed().isEmpty() && !analysis::run_seconds_from_text(edit->text(), start, error)) return error;
    if (const std::optional<std::pair<double, double>> s = span(); !s) return QStringLiteral("\"From\" is after \"To\"");
    return {};
}

std::optional<std::pair<double, double>> SpanStatisticsWindow::span() const
{
    switch (static_cast<SpanSource>(source_->currentIndex())) {
    case SpanSource::Visible: return context_.plot.visible_time_range();
    case SpanSource::Measured: return context_.plot.readout(context_.plot.view())->measured_times();
    case SpanSource::Typed: break;
    }
    QString error;
    const QDateTime start = context_.run.global_start_datetime();
    std::optional<double> from = -INFINITY, to = INFINITY;
    if (!from_->text().trimmed().isEmpty()) from = analysis::run_seconds_from_text(from_->text(), start, error);
    if (!to_->text().trimmed().isEmpty()) to = analysis::run_seconds_from_text(to_->text(), start, error);
    if (!from || !to || *from > *to) return std::nullopt;
    return std::make_pair(*from, *to);
}

void SpanStatisticsWindow::refresh()
{
    const std::optional<std::pair<double, double>> s = span();
    rows_ = s ? span_rows(context_.run, s->first, s->second) : std::vector<SpanRow>();
    show_span_text();
    show_rows();
}

void SpanStatisticsWindow::show_span_text()
{
    const std::optional<std::pair<double, double>> s = span();
    if (!s) {
        span_label_->setStyleSheet(QStringLiteral("color: #c62828;"));
        span_label_->setText(problem());
        return;
    }
    span_label_->setStyleSheet(QString());
    auto end_text = [this](double t, const QString& open) { return std::isfinite(t) ? context_.plot.time_text(t) : open; };
    QString text =
        end_text(s->first, QStringLiteral("run start")) + QStringLiteral(" – ") + end_text(s->second, QStringLiteral("live edge"));
    if (std::isfinite(s->first) && std::isfinite(s->second))
        text += QStringLiteral("  (%1)").arg(PlotReadout::seconds_text(s->second - s->first));
    span_label_->setText(text);
}

void SpanStatisticsWindow::show_rows()
{
    table_->setRowCount(static_cast<int>(rows_.size()));
    for (int r = 0; r < static_cast<int>(rows_.size()); ++r) {
        const SpanRow& row = rows_[static_cast<std::size_t>(r)];
        QStringList cells = {row.place, row.name, QString::number(row.moments.count())};
        const std::vector<std::optional<double>> values = values_of(row.moments);
        for (std::size_t k = 0; k < values.size(); ++k)
            cells << (values[k] ? QString::number(*values[k], 'f', k == values.size() - 1 ? 4 : 3) : QStringLiteral("—"));
        for (int c = 0; c < cells.size(); ++c) {
            QTableWidgetItem* item = table_->item(r, c);
            if (!item) {
                item = new QTableWidgetItem;
                if (c >= 2) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
                table_->setItem(r, c, item);
            }
            if (item->text() != cells[c]) item->setText(cells[c]);
        }
    }
}

void SpanStatisticsWindow::copy_table() const { QApplication::clipboard()->setText(QString::fromStdString(span_rows_csv(rows_))); }

void SpanStatisticsWindow::save_results()
{
    const QString proposed = QDir(context_.folders.folder(FolderUse::Save)).filePath(QStringLiteral("span_statistics.csv"));
    const std::string text = span_rows_csv(rows_);  // the table as it stood when asked
    QPointer<SpanStatisticsWindow> self(this);
    context_.prompter->save_file(this, QStringLiteral("Save Results"), proposed, QStringLiteral("CSV Files (*.csv);;All Files (*)"),
                                 [self, text](const QString& path, const QString&) {
                                     if (!self || path.isEmpty()) return;
                                     self->context_.folders.chosen(FolderUse::Save, path);
                                     const Outcome written = csv::write_file_atomically(path, QByteArray::fromStdString(text));
                                     if (!written)
                                         self->context_.prompter->message(
                                             self, Prompter::Icon::Warning, QStringLiteral("Save Results"),
                                             QStringLiteral("Could not write %1: %2").arg(path, written.reason()));
                                 });
}

}  // namespace vorin
