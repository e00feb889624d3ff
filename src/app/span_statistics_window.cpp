/*
 * Works out statistics of the run's visible channels over a time span and shows them as a table, a
 * coloured plate and CSV text. refresh is the centre: a timer and each change of input lead to it,
 * and it takes mean, spread and drift straight from the logs into rows_, which the views and the
 * export read. Onset, peak, area and values less a reference come from a worker: ask_worker hands
 * it shared rows with the Question they belong to, and take_answers stores both and refreshes
 * again. One question runs at a time, and answers are shown only while they fit the chosen
 * reference and onset settings.
 */
#include "app/span_statistics_window.h"

#include <cmath>

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "analysis/saved_run.h"
#include "app/live_plot.h"
#include "common/csv.h"
#include "common/csv_file.h"
#include "plotting/plot_readout.h"
#include "run/run.h"
#include "widgets/plate_view.h"
#include "widgets/prompter.h"

namespace vorin {
namespace {

constexpr int FOLLOW_INTERVAL_MS = 500;  // a live span's table follows the new samples
constexpr int DECIMALS = 6;              // in the CSV; the table shows what a reader resolves
constexpr int REPLAY_STEPS = 1000;       // the slider's
constexpr int PLAY_INTERVAL_MS = 50;
// 400 steps of 50 ms make the twenty seconds whatever the run's length: a run of an hour moves on
// 9 s at each step.
constexpr int PLAY_STEPS = 400;  // a whole run in twenty seconds

// The order is that of the cells in show_rows: three of its own, five from values_of and four from
// answers_of. A column added in one place has to be added in the others, and in the CSV's header
// line.
const QStringList HEADERS = {QStringLiteral("Channel"),   QStringLiteral("Name"),         QStringLiteral("Samples"),
                             QStringLiteral("Mean (°C)"), QStringLiteral("SD (°C)"),      QStringLiteral("Min (°C)"),
                             QStringLiteral("Max (°C)"),  QStringLiteral("Drift (°C/h)"), QStringLiteral("Onset"),
                             QStringLiteral("Peak (°C)"), QStringLiteral("Peak at"),      QStringLiteral("Area (K·s)")};

// Gives both branches of a conditional expression a common type; a plain double against
// std::nullopt does not compile.
std::optional<double> some(double value) { return value; }

// The row's statistics in table order after the names; none where there is no value.
std::vector<std::optional<double>> values_of(const stats::SpanMoments& m)
{
    // A span without samples has no mean, minimum or maximum, so these are left empty instead of
    // showing a number.
    const bool any = m.count() > 0;
    // The slope is per second and the table shows it per hour: 0.001 °C/s becomes 3.6 °C/h.
    const std::optional<double> slope = m.slope();
    return {any ? some(m.mean()) : std::nullopt, m.sd(), any ? some(m.min()) : std::nullopt, any ? some(m.max()) : std::nullopt,
            slope ? some(*slope * 3600.0) : std::nullopt};
}

// Onset, peak value, peak time and area; none until answered (or where there is none).
std::vector<std::optional<double>> answers_of(const std::optional<analysis::SpanAnswer>& a)
{
    // Four empty values stand for "not answered yet" as well as "no such value"; show_rows tells
    // the two apart by looking at row.answer itself.
    if (!a) return {std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    const bool any = a->moments.count() > 0;
    return {a->onset, a->peak ? some(a->peak->first) : std::nullopt, a->peak ? some(a->peak->second) : std::nullopt,
            any ? some(a->area) : std::nullopt};
}

void append_values(std::string& out, const std::vector<std::optional<double>>& values)
{
    for (const std::optional<double>& v : values) {
        // The comma is written for an empty value too, so the later columns keep their places: a
        // mean of 25.1 with no SD gives ",25.100000,".
        out += ',';
        if (v) csv::append_fixed(out, *v, DECIMALS);
    }
}

}  // namespace

std::vector<SpanRow> span_rows(const Run& run, double from, double to)
{
    std::vector<SpanRow> rows;
    // Pointers to the table's own entries let both groups go through one loop without copying
    // records; they are used only within this call.
    std::vector<const ChannelTable::Records::value_type*> shown;  // recorded channels, then derived traces
    for (const auto& entry : run.channels()) shown.push_back(&entry);
    for (const auto& entry : run.channels().derived()) shown.push_back(&entry);
    for (const auto* entry : shown) {
        const auto& [id, record] = *entry;
        // Hidden channels get no row, so they are also left out of the worker's question, the CSV
        // and the plate's statistics.
        if (!record.visible) continue;
        const ChannelLog& log = record.controller->logged_data();
        // The rows are the half-open range from first up to, but not including, end, so end -
        // first is their number; question_now counts on this.
        const auto [first, end] = log.rows_between(from, to);
        const QString name = record.controller->get_display_name();
        const QString place = record.kind == ChannelKind::Well ? run.grid_name(id) : name;
        // The answer starts empty; refresh fills it in from the worker's latest results.
        rows.push_back({id, place, name, log.moments(first, end), std::nullopt});
    }
    return rows;
}

std::string span_rows_csv(const std::vector<SpanRow>& rows)
{
    // The names must keep the order in which the loop writes the fields. Onset and peak time go
    // out as plain seconds, where the table shows the plot's time text.
    std::string out = "channel,name,samples,mean_C,sd_C,min_C,max_C,drift_C_per_h,onset_s,peak_C,peak_s,area_K_s\r\n";
    for (const SpanRow& row : rows) {
        csv::append_field(out, row.place);
        out += ',';
        csv::append_field(out, row.name);
        out += ',' + std::to_string(row.moments.count());
        append_values(out, values_of(row.moments));
        append_values(out, answers_of(row.answer));
        out += "\r\n";
    }
    return out;
}

SpanStatisticsWindow::SpanStatisticsWindow(Context context, QWidget* parent) : QDialog(parent), context_(std::move(context))
{
    setObjectName(QStringLiteral("span_statistics_window"));
    setWindowTitle(QStringLiteral("Span Statistics"));
    setAttribute(Qt::WA_DeleteOnClose);
    // The widgets must exist before the first refresh, which reads the span and settings from
    // them. That refresh is called directly, so the table does not wait for the timer's first half
    // second.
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
    // The order must be that of SpanSource, because the index is cast to it in span() and
    // problem().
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
    // This row is made before the table and the plate, so nothing in it may cause a refresh while
    // it is being built.
    form->addRow(QStringLiteral("ΔT to:"), build_answer_settings());
    layout->addLayout(form);
    table_ = new QTableWidget(0, HEADERS.size(), this);
    table_->setObjectName(QStringLiteral("span_table"));
    table_->setHorizontalHeaderLabels(HEADERS);
    table_->verticalHeader()->hide();
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    tabs_ = new QTabWidget(this);
    tabs_->addTab(table_, QStringLiteral("Table"));
    tabs_->addTab(build_plate_page(), QStringLiteral("Plate"));
    layout->addWidget(tabs_, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    QPushButton* copy = buttons->addButton(QStringLiteral("Copy"), QDialogButtonBox::ActionRole);
    QPushButton* save = buttons->addButton(QStringLiteral("Save Results…"), QDialogButtonBox::ActionRole);
    copy->setObjectName(QStringLiteral("span_copy"));
    save->setObjectName(QStringLiteral("span_save"));
    layout->addWidget(buttons);
    // close() leads through closeEvent, which stops the timers and takes the onset marks off the
    // plot.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    connect(copy, &QPushButton::clicked, this, &SpanStatisticsWindow::copy_table);
    connect(save, &QPushButton::clicked, this, &SpanStatisticsWindow::save_results);
    connect(source_, &QComboBox::currentIndexChanged, this, [this](int) { refresh(); });
    for (QLineEdit* edit : {from_, to_}) {
        // textEdited comes only from the user's typing, not from setText, so typing in either
        // field switches to the typed span while set_typed_span can fill both fields undisturbed.
        connect(edit, &QLineEdit::textEdited, this, [this] { set_span_source(SpanSource::Typed); });
        connect(edit, &QLineEdit::editingFinished, this, &SpanStatisticsWindow::refresh);
    }
    resize(980, 440);
}

QWidget* SpanStatisticsWindow::build_plate_page()
{
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    auto* choices = new QHBoxLayout;
    colour_by_ = new QComboBox(page);
    colour_by_->setObjectName(QStringLiteral("plate_colour_by"));
    // The order must be that of PlateResult: show_plate casts the index and also uses it to pick a
    // value and a title.
    colour_by_->addItems({QStringLiteral("Mean"), QStringLiteral("SD"), QStringLiteral("Min"), QStringLiteral("Max"),
                          QStringLiteral("Drift"), QStringLiteral("Onset time"), QStringLiteral("Peak"), QStringLiteral("Area"),
                          QStringLiteral("Temperature at…")});
    choices->addWidget(new QLabel(QStringLiteral("Colour wells by"), page));
    choices->addWidget(colour_by_);
    choices->addStretch(1);
    column->addLayout(choices);
    plate_ = new PlateView(page);
    column->addWidget(plate_, 1);
    auto* replay = new QHBoxLayout;
    play_ = new QPushButton(QStringLiteral("▶ Play"), page);
    play_->setObjectName(QStringLiteral("plate_play"));
    play_->setCheckable(true);
    replay_ = new QSlider(Qt::Horizontal, page);
    replay_->setObjectName(QStringLiteral("plate_replay"));
    replay_->setRange(0, REPLAY_STEPS);
    replay_label_ = new QLabel(page);
    replay_label_->setObjectName(QStringLiteral("plate_replay_time"));
    replay->addWidget(play_);
    replay->addWidget(replay_, 1);
    replay->addWidget(replay_label_);
    column->addLayout(replay);
    play_timer_ = new QTimer(this);
    play_timer_->setInterval(PLAY_INTERVAL_MS);
    connect(play_timer_, &QTimer::timeout, this, &SpanStatisticsWindow::step_replay);
    connect(play_, &QPushButton::toggled, this, &SpanStatisticsWindow::play_replay);
    connect(colour_by_, &QComboBox::currentIndexChanged, this, [this](int) { show_plate(); });
    // sliderMoved comes only from dragging, so the setValue in show_plate, which follows the
    // replay, does not come back here.
    connect(replay_, &QSlider::sliderMoved, this, [this](int step) {
        const auto [first, newest] = run_times();
        // The slider's position is a share of the recorded time: in a run from 100 s to 700 s,
        // step 250 of 1000 is 100 + 600 × 0.25 = 250 s.
        replay_at(first + (newest - first) * step / REPLAY_STEPS);
    });
    return page;
}

QLayout* SpanStatisticsWindow::build_answer_settings()
{
    auto* row = new QHBoxLayout;
    reference_ = new QComboBox(this);
    reference_->setObjectName(QStringLiteral("span_reference"));
    reference_->setToolTip(QStringLiteral("Every value less this channel's, interpolated linearly at the sample's time"));
    onset_rate_ = new QDoubleSpinBox(this);
    onset_rate_->setObjectName(QStringLiteral("span_onset_rate"));
    onset_rate_->setRange(-1000, 1000);
    onset_rate_->setDecimals(3);
    onset_rate_->setSingleStep(0.01);
    onset_rate_->setValue(0.02);
    onset_rate_->setSuffix(QStringLiteral(" K/min"));
    rate_window_ = new QDoubleSpinBox(this);
    rate_window_->setObjectName(QStringLiteral("span_rate_window"));
    rate_window_->setRange(0.1, 86400);
    rate_window_->setDecimals(1);
    rate_window_->setValue(60);
    rate_window_->setSuffix(QStringLiteral(" s"));
    rate_window_->setToolTip(QStringLiteral("The rate at a sample is the least-squares slope over the samples of this trailing window"));
    row->addWidget(reference_, 1);
    row->addWidget(new QLabel(QStringLiteral("Onset at rate"), this));
    row->addWidget(onset_rate_);
    row->addWidget(new QLabel(QStringLiteral("over"), this));
    row->addWidget(rate_window_);
    // Connected after the starting values are set. Otherwise setting them would call refresh
    // before build() has made the table.
    connect(reference_, &QComboBox::currentIndexChanged, this, [this](int) { refresh(); });
    for (QDoubleSpinBox* box : {onset_rate_, rate_window_}) connect(box, &QDoubleSpinBox::valueChanged, this, [this] { refresh(); });
    return row;
}

void SpanStatisticsWindow::set_span_source(SpanSource source)
{
    // Choosing the index that is already set gives no signal, so the refresh has to be called
    // here; it is needed when only the typed text has changed.
    if (source_->currentIndex() == static_cast<int>(source)) return refresh();
    source_->setCurrentIndex(static_cast<int>(source));  // refreshes
}

void SpanStatisticsWindow::set_typed_span(const QString& from, const QString& to)
{
    // Both texts are in place before the source is switched, so no refresh sees one new end with
    // one old one.
    from_->setText(from);
    to_->setText(to);
    set_span_source(SpanSource::Typed);
}

void SpanStatisticsWindow::set_reference(std::optional<int> channel_id)
{
    // Filled first, so that a channel that has joined the run since the last refresh can be found.
    fill_reference_choices();
    // Entry 0 is "None". An id that is not among the choices gives -1, and the present choice is
    // then left alone.
    const int index = channel_id ? reference_->findData(*channel_id) : 0;
    if (index >= 0) reference_->setCurrentIndex(index);
}

void SpanStatisticsWindow::set_onset_settings(double rate_threshold, double window)
{
    // Each changed value refreshes by itself, so a question with the new rate and the old window
    // may be asked first. Its answers do not pass answers_fit, and the refresh after they arrive
    // asks again with both.
    onset_rate_->setValue(rate_threshold);
    rate_window_->setValue(window);
}

std::optional<int> SpanStatisticsWindow::reference() const
{
    // The "None" entry carries an invalid QVariant, which is how it is told from a channel.
    const QVariant id = reference_->currentData();
    return id.isValid() ? std::optional<int>(id.toInt()) : std::nullopt;
}

// The run's channels as the choices, kept when they have not changed (a choice stays chosen).
void SpanStatisticsWindow::fill_reference_choices()
{
    QStringList names{QStringLiteral("None (the values themselves)")};
    // Runs parallel to names; -1 marks the "None" entry and is turned into an invalid QVariant
    // below. Only recorded channels are offered, not derived traces.
    QList<int> ids{-1};
    for (const auto& [id, record] : context_.run.channels()) {
        const QString name = record.controller->get_display_name();
        const QString place = record.kind == ChannelKind::Well ? context_.run.grid_name(id) : name;
        names << (place == name ? name : place + QStringLiteral(" — ") + name);
        ids << id;
    }
    // refresh calls this twice a second, so the list is rebuilt only when a text or the number of
    // entries differs.
    bool same = reference_->count() == names.size();
    for (int i = 0; same && i < names.size(); ++i) same = reference_->itemText(i) == names[i];
    if (same) return;
    // Remembered by id and not by position, since positions shift when channels are added.
    const std::optional<int> chosen = reference();
    // Without this, clearing and refilling would signal a changed choice and call refresh, which
    // calls this function again.
    QSignalBlocker quiet(reference_);
    reference_->clear();
    for (int i = 0; i < names.size(); ++i) reference_->addItem(names[i], ids[i] < 0 ? QVariant() : QVariant(ids[i]));
    // A chosen channel that is no longer there gives -1, which becomes 0, the "None" entry.
    reference_->setCurrentIndex(chosen ? std::max(0, reference_->findData(*chosen)) : 0);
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
    // From is checked before To, and the first text that cannot be read gives the message; empty
    // fields are open ends and not errors.
    for (const QLineEdit* edit : {from_, to_})
        if (!edit->text().trimmed().isEmpty() && !analysis::run_seconds_from_text(edit->text(), start, error)) return error;
    // Both texts could be read by this point, so an absent span can only mean that the ends are in
    // the wrong order.
    if (!span()) return QStringLiteral("\"From\" is after \"To\"");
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
    // An empty field leaves its end open: no From and a To of 600 take everything up to 600 s, and
    // with both empty the span is the whole run.
    std::optional<double> from = -INFINITY, to = INFINITY;
    if (!from_->text().trimmed().isEmpty()) from = analysis::run_seconds_from_text(from_->text(), start, error);
    if (!to_->text().trimmed().isEmpty()) to = analysis::run_seconds_from_text(to_->text(), start, error);
    // Equal ends are accepted; only a From later than To, or a text that cannot be read, gives no
    // span.
    if (!from || !to || *from > *to) return std::nullopt;
    return std::make_pair(*from, *to);
}

bool SpanStatisticsWindow::answers_fit() const
{
    // The span and the number of samples are left out on purpose, so a followed span keeps its
    // last answers while new ones are worked out. The doubles can be compared exactly because the
    // question took them from these same boxes.
    return answered_ && answered_->reference == reference() && answered_->onset.rate_threshold == onset_rate_->value() &&
           answered_->onset.window == rate_window_->value();
}

void SpanStatisticsWindow::refresh()
{
    // Comes first, because the steps below read the chosen reference.
    fill_reference_choices();
    const std::optional<std::pair<double, double>> s = span();
    // With no valid span the rows are emptied, which clears the table and leaves the span label to
    // say why.
    rows_ = s ? span_rows(context_.run, s->first, s->second) : std::vector<SpanRow>();
    // The answers of a span that moves on (a followed window, an open end) are the newest the
    // worker has, until its next.
    if (answers_fit())
        for (SpanRow& row : rows_)
            if (const auto it = answers_.find(row.channel_id); it != answers_.end()) {
                // Matched by channel id; a channel shown since the question was asked has no
                // answer yet and keeps "…" in those columns.
                row.answer = it->second;
                // With a reference, the worker's moments are those of the differences and replace
                // the raw ones. Without one, the moments just taken from the log are at least as
                // new and stay.
                if (answered_->reference) row.moments = it->second.moments;
            }
    show_span_text();
    show_rows();
    show_plate();
    // Nothing is asked while a worker is busy; the refresh that follows its answers notices a
    // changed question and asks then. The span is tested first because question_now needs one.
    if (s && !answering_ && !(answered_ && *answered_ == question_now())) ask_worker();
}

// The question the table asks now: asked again only when it changes (a new span, reference or
// setting, or new samples inside the span).
SpanStatisticsWindow::Question SpanStatisticsWindow::question_now() const
{
    // Must be called only when there is a span, which refresh has checked.
    Question question{*span(), reference(), {onset_rate_->value(), rate_window_->value()}, 0};
    for (const SpanRow& row : rows_) {
        const auto [first, end] =
            context_.run.channel(row.channel_id)->logged_data().rows_between(question.span.first, question.span.second);
        // The sum stands for the data inside the span: three channels of 200 rows give 600, and
        // one new sample makes it 601, so the question differs from the answered one.
        question.samples += end - first;
    }
    // The whole reference log is counted, not only its rows in the span, because a row that
    // arrives just after the end changes the interpolation there.
    if (question.reference)
        if (const ChannelController* c = context_.run.channel(*question.reference)) question.samples += c->logged_data().size();
    return question;
}

// The rows of the span and of the reference, shared out of the logs here; read on a worker.
void SpanStatisticsWindow::ask_worker()
{
    // Taken in the same call as the rows, so the answers are stored with the question that they
    // really belong to.
    const Question question = question_now();
    std::map<int, std::vector<SharedColumns>> rows;
    for (const SpanRow& row : rows_) {
        const ChannelLog& log = context_.run.channel(row.channel_id)->logged_data();
        const auto [first, end] = log.rows_between(question.span.first, question.span.second);
        rows[row.channel_id] = log.share_rows(first, end);
    }
    std::vector<SharedColumns> reference_rows;
    // Without a reference the rows stay empty, and the worker passes a null reference on.
    if (const ChannelController* c = question.reference ? context_.run.channel(*question.reference) : nullptr) {
        // A row either side of the span: the reference is interpolated at its ends too.
        const ChannelLog& log = c->logged_data();
        const auto [first, end] = log.rows_between(question.span.first, question.span.second);
        // For rows 5 up to 9 of a log of 20 this shares 4 up to 10. At the log's start the index
        // stays 0, since subtracting would wrap, and at its end it is held to the size.
        reference_rows = log.share_rows(first > 0 ? first - 1 : 0, std::min(log.size(), end + 1));
    }
    // The worker's function owns its rows and a copy of the question and does not touch the window
    // or the logs. The results reach the window only through take_answers.
    answering_ = std::make_unique<Task<std::map<int, analysis::SpanAnswer>>>(
        this,
        [rows = std::move(rows), reference_rows = std::move(reference_rows), question](const std::atomic<bool>& cancelled) {
            std::map<int, analysis::SpanAnswer> answers;
            const stats::ReferenceTrace reference = analysis::reference_of(reference_rows);
            for (const auto& [id, pieces] : rows)
                answers[id] = analysis::answer_over(pieces, question.reference ? &reference : nullptr, question.onset, cancelled);
            return answers;
        },
        [this, question](std::map<int, analysis::SpanAnswer> answers) { take_answers(question, std::move(answers)); });
}

void SpanStatisticsWindow::take_answers(const Question& question, std::map<int, analysis::SpanAnswer> answers)
{
    answers_ = std::move(answers);
    // Stored together with the answers: answers_fit and refresh compare this question with the
    // present one to decide what may be shown and whether to ask again.
    answered_ = question;
    // Only channels in which an onset was found are passed on to the plot.
    std::map<int, double> onsets;
    for (const auto& [id, answer] : answers_)
        if (answer.onset) onsets[id] = *answer.onset;
    context_.plot.set_onset_marks(onsets);
    // The reset must come before the refresh, because refresh asks nothing while answering_ is
    // set. With `this` as context, the call is dropped if the window is destroyed first.
    QTimer::singleShot(0, this, [this] {
        answering_.reset();  // not from within its own delivery
        refresh();
    });
}

void SpanStatisticsWindow::closeEvent(QCloseEvent* event)
{
    follow_timer_->stop();
    play_timer_->stop();
    // The worker goes before the marks are cleared, since its answers are what puts marks on the
    // plot.
    answering_.reset();
    context_.plot.set_onset_marks({});
    QDialog::closeEvent(event);
}

void SpanStatisticsWindow::show_span_text()
{
    // With no span, the label gives the reason from problem() in red, and the style is reset once
    // there is a span again.
    const std::optional<std::pair<double, double>> s = span();
    if (!s) {
        span_label_->setStyleSheet(QStringLiteral("color: #c62828;"));
        span_label_->setText(problem());
        return;
    }
    span_label_->setStyleSheet(QString());
    // An open end is infinite and has no time text, so words are shown for it.
    auto end_text = [this](double t, const QString& open) { return std::isfinite(t) ? context_.plot.time_text(t) : open; };
    QString text =
        end_text(s->first, QStringLiteral("run start")) + QStringLiteral(" – ") + end_text(s->second, QStringLiteral("live edge"));
    // The length is added only when both ends are finite: 600 s to 900 s is a length of 300 s.
    if (std::isfinite(s->first) && std::isfinite(s->second))
        text += QStringLiteral("  (%1)").arg(PlotReadout::seconds_text(s->second - s->first));
    // Said only with a reference; without one the statistics in the table are already the right
    // ones, and only the answer columns may be waiting.
    if (reference() && !answers_fit()) text += QStringLiteral("  — working out ΔT…");
    span_label_->setText(text);
}

void SpanStatisticsWindow::show_rows()
{
    // Until fitting answers are there, rows_ still holds the raw moments. Shown under a chosen
    // reference they would be read as differences, so "…" stands in their place.
    const bool pending_delta = reference() && !answers_fit();
    table_->setRowCount(static_cast<int>(rows_.size()));
    for (int r = 0; r < static_cast<int>(rows_.size()); ++r) {
        const SpanRow& row = rows_[static_cast<std::size_t>(r)];
        QStringList cells = {row.place, row.name, pending_delta ? QStringLiteral("…") : QString::number(row.moments.count())};
        const std::vector<std::optional<double>> values = values_of(row.moments);
        // The last of the values is the drift, which gets four decimals where the others get
        // three.
        for (std::size_t k = 0; k < values.size(); ++k)
            cells << (pending_delta ? QStringLiteral("…")
                      : values[k]   ? QString::number(*values[k], 'f', k == values.size() - 1 ? 4 : 3)
                                    : QStringLiteral("—"));
        const std::vector<std::optional<double>> answers = answers_of(row.answer);
        // The answer columns have three states: a value, "—" when the worker answered but found
        // none, and "…" when it has not answered for this channel yet.
        cells << (row.answer && answers[0] ? context_.plot.time_text(*answers[0]) : row.answer ? QStringLiteral("—") : QStringLiteral("…"));
        cells << (answers[1] ? QString::number(*answers[1], 'f', 3) : row.answer ? QStringLiteral("—") : QStringLiteral("…"));
        cells << (answers[2] ? context_.plot.time_text(*answers[2]) : row.answer ? QStringLiteral("—") : QStringLiteral("…"));
        cells << (answers[3] ? QString::number(*answers[3], 'f', 2) : row.answer ? QStringLiteral("—") : QStringLiteral("…"));
        for (int c = 0; c < cells.size(); ++c) {
            // Cells are kept from one refresh to the next and their text is set only when it
            // differs, so a table refreshed twice a second does not redraw unchanged cells. The
            // alignment depends on the column alone, so it still fits when a row passes to another
            // channel.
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

void SpanStatisticsWindow::colour_plate_by(PlateResult result) { colour_by_->setCurrentIndex(static_cast<int>(result)); }

std::pair<double, double> SpanStatisticsWindow::run_times() const
{
    // The infinities give way to the first channel that has rows. If none has, the result is 0 to
    // 0, which callers see as a run of no length.
    double first = INFINITY, newest = -INFINITY;
    for (const auto& [id, record] : context_.run.channels()) {
        const ChannelLog& log = record.controller->logged_data();
        if (log.empty()) continue;
        first = std::min(first, log.time(0));
        newest = std::max(newest, log.time(log.size() - 1));
    }
    return std::isfinite(first) ? std::make_pair(first, newest) : std::make_pair(0.0, 0.0);
}

void SpanStatisticsWindow::replay_at(double seconds)
{
    // Set before the switch below, because changing the choice calls show_plate through its
    // signal, and that reads this time.
    replay_time_ = seconds;
    if (colour_by_->currentIndex() != static_cast<int>(PlateResult::TemperatureAt)) colour_plate_by(PlateResult::TemperatureAt);
    else show_plate();
}

void SpanStatisticsWindow::play_replay(bool playing)
{
    // The button's checked state is the playing state. A call from code that differs from it only
    // sets the button, whose toggled signal calls this again with the two in agreement, so the
    // work below is done once.
    if (play_->isChecked() != playing) return play_->setChecked(playing);  // comes back through toggled
    play_->setText(playing ? QStringLiteral("⏸ Pause") : QStringLiteral("▶ Play"));
    if (!playing) return play_timer_->stop();
    const auto [first, newest] = run_times();
    // Play at the end, or from a time before the first sample, starts over; a pause in the middle
    // goes on from where it stopped.
    if (replay_time_ >= newest || replay_time_ < first) replay_time_ = first;  // from the start again
    replay_at(replay_time_);
    play_timer_->start();
}

void SpanStatisticsWindow::step_replay()
{
    // Read again at every step, so in a live run the replay goes on to the samples that arrived
    // while it was playing.
    const auto [first, newest] = run_times();
    const double next = replay_time_ + std::max(newest - first, 1e-3) / PLAY_STEPS;
    // The last step is held to the newest sample, so the replay ends exactly there before it is
    // stopped and its button released.
    replay_at(std::min(next, newest));
    if (next >= newest) play_replay(false);
}

// The plate coloured by the chosen column of the wells' rows, or by their temperatures at the
// replay's time.
void SpanStatisticsWindow::show_plate()
{
    plate_->set_grid(context_.run.grid());
    const auto result = static_cast<PlateResult>(colour_by_->currentIndex());
    const bool replaying = result == PlateResult::TemperatureAt;
    std::map<int, std::optional<double>> values;
    if (replaying) {
        for (const auto& [id, record] : context_.run.channels()) {
            if (record.kind != ChannelKind::Well) continue;
            const ChannelLog& log = record.controller->logged_data();
            // `end` is one past the last row up to the replay's time, so the well shows that row's
            // temperature, held until its next sample. An end of 0 means the well had no sample
            // yet, and it gets no value. Unlike the statistics below, this takes hidden wells too.
            const std::size_t end = log.rows_between(-INFINITY, replay_time_).second;
            values[id] = end > 0 ? std::optional<double>(log.temperature(end - 1)) : std::nullopt;
        }
        const auto [first, newest] = run_times();
        // The reverse of the slider's mapping: 250 s in a run from 100 s to 700 s is step 250. It
        // is left alone while the user drags it, and when the run has no length, which would
        // divide by zero.
        if (newest > first && !replay_->isSliderDown())
            replay_->setValue(static_cast<int>(std::lround((replay_time_ - first) / (newest - first) * REPLAY_STEPS)));
        replay_label_->setText(context_.plot.time_text(replay_time_));
        plate_->set_values(QStringLiteral("Temperature (°C) at ") + context_.plot.time_text(replay_time_), std::move(values), 2);
        return;
    }
    replay_label_->setText(QString());
    const int k = static_cast<int>(result);
    for (const SpanRow& row : rows_) {
        // The plate has places for wells only, so references and derived traces in rows_ are
        // passed over.
        if (kind_of_channel(row.channel_id) != ChannelKind::Well) continue;
        const std::vector<std::optional<double>> statistics = values_of(row.moments);
        const std::vector<std::optional<double>> answers = answers_of(row.answer);
        // Choices 0 to 4 are values_of in its own order, 5 is the onset, 6 the peak's value and 7
        // the area. The peak's time, answers[2], is not offered on the plate, which is why 7 takes
        // answers[3].
        values[row.channel_id] = k < 5 ? statistics[static_cast<std::size_t>(k)] : k == 5 ? answers[0] : k == 6 ? answers[1] : answers[3];
    }
    const QString delta = reference() ? QStringLiteral("ΔT ") : QString();
    // Indexed by the same k, so the titles must keep the order of PlateResult, without an entry
    // for the temperature replay, which has returned above.
    const QStringList titles = {delta + QStringLiteral("Mean (°C)"),    delta + QStringLiteral("SD (°C)"),
                                delta + QStringLiteral("Min (°C)"),     delta + QStringLiteral("Max (°C)"),
                                delta + QStringLiteral("Drift (°C/h)"), QStringLiteral("Onset"),
                                delta + QStringLiteral("Peak (°C)"),    QStringLiteral("Area (K·s)")};
    std::function<QString(double)> text_of;
    // An onset is a time, so it is written as the plot writes times; for the other results text_of
    // stays empty and the number of decimals applies.
    if (result == PlateResult::Onset) text_of = [this](double t) { return context_.plot.time_text(t); };
    plate_->set_values(titles[k] + QStringLiteral(" over the span"), std::move(values), result == PlateResult::Drift ? 4 : 3, text_of);
}

void SpanStatisticsWindow::copy_table() const { QApplication::clipboard()->setText(QString::fromStdString(span_rows_csv(rows_))); }

void SpanStatisticsWindow::save_results()
{
    const QString proposed = QDir(context_.folders.folder(FolderUse::Save)).filePath(QStringLiteral("span_statistics.csv"));
    const std::string text = span_rows_csv(rows_);  // the table as it stood when asked
    // The window deletes itself when closed, which may happen before the prompt is answered, so
    // the callback goes through a guarded pointer and does nothing once the window is gone.
    QPointer<SpanStatisticsWindow> self(this);
    context_.prompter->save_file(this, QStringLiteral("Save Results"), proposed, QStringLiteral("CSV Files (*.csv);;All Files (*)"),
                                 [self, text](const QString& path, const QString&) {
                                     // An empty path also ends here, with no file written and the
                                     // remembered folder unchanged.
                                     if (!self || path.isEmpty()) return;
                                     // The folder is remembered before the write, so it is
                                     // proposed again even if the write fails.
                                     self->context_.folders.chosen(FolderUse::Save, path);
                                     const Outcome written = csv::write_file_atomically(path, QByteArray::fromStdString(text));
                                     if (!written)
                                         self->context_.prompter->message(
                                             self, Prompter::Icon::Warning, QStringLiteral("Save Results"),
                                             QStringLiteral("Could not write %1: %2").arg(path, written.reason()));
                                 });
}

}  // namespace vorin
