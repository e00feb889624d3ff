/*
 * Answers questions about a saved run by streaming its samples through small accumulators and
 * writing one CSV row per channel. Both public functions check their options first, then hand
 * pass_over a callback that feeds an accumulator kept for each channel key. With a reference
 * channel the file is read twice, first to collect the reference trace and then to turn each
 * sample into a difference from it. Rows follow the channel order of the run description, so a
 * channel without usable samples still gets a row. Helpers report trouble as an optional Answer,
 * where an empty optional means carry on.
 */
#include "answers.h"

#include <cmath>
#include <map>

#include "analysis/saved_run.h"
#include "common/csv.h"
#include "common/span_statistics.h"
#include "recording/journal_format.h"
#include "recording/journal_reader.h"

namespace vorin::analysis {
namespace {

constexpr int DECIMALS = 6;

Answer failure(Answer::Failure kind, QString message)
{
    Answer answer;
    answer.failure = kind;
    answer.message = std::move(message);
    return answer;
}

// The key of the channel NAME names (its key, or its place from the description); empty when
// the file has none.
QString reference_key(const SavedRunInfo& info, const QString& name)
{
    // The first match in channel order wins, so a name that fits one channel's label and a later
    // channel's key resolves to the earlier channel.
    for (const SavedChannel& c : info.channels)
        if (c.key == name || c.label == name) return c.key;
    return {};
}

QString channel_list(const SavedRunInfo& info)
{
    QStringList names;
    for (const SavedChannel& c : info.channels) names << c.label;
    return names.join(QStringLiteral(", "));
}

// The reference's trace, read in a pass of its own.
std::optional<Answer> read_reference(const QString& path, const QString& name, stats::ReferenceTrace& trace, SavedRunInfo& info)
{
    const Outcome read = read_saved_run(
        path,
        [&](const QString& key, const double* time, const double* value, std::size_t n) {
            // A block whose key equals the name is taken straight away. A match by label goes
            // through info.channels, so it depends on the channels being filled in by the time the
            // block arrives.
            if (key != name && reference_key(info, name) != key) return true;
            for (std::size_t i = 0; i < n; ++i)
                if (std::isfinite(time[i]) && std::isfinite(value[i])) trace.add(time[i], value[i]);
            return true;
        },
        info);
    if (!read) return failure(Answer::Failure::Input, read.reason());
    // Checked only after the read succeeded, since a failed read could leave the channel list
    // incomplete and blame the argument for a file problem.
    if (reference_key(info, name).isEmpty())
        return failure(Answer::Failure::Arguments,
                       QStringLiteral("the run has no channel %1 for --reference (it has: %2)").arg(name, channel_list(info)));
    // The channel exists here but gave no finite sample, so the input is at fault and not the
    // argument.
    if (trace.empty()) return failure(Answer::Failure::Input, QStringLiteral("the reference %1 holds no sample").arg(name));
    trace.finish();
    return std::nullopt;
}

// Every finite sample of every channel, as a value or as ΔT to the reference (samples outside
// the reference's time are left out: it is not extrapolated).
struct Pass {
    // Null means the values are passed on as they are.
    const stats::ReferenceTrace* reference = nullptr;
    std::map<QString, std::size_t> hints;
    template <typename Take>
    RowsTaken rows(Take&& take_value)
    {
        // The callable keeps a pointer to this Pass, so the Pass must outlive the read that uses
        // it. The hints live in the Pass and therefore carry over from one block to the next.
        return [this, take_value](const QString& key, const double* time, const double* value, std::size_t n) mutable {
            // One hint per channel, because each channel runs through the reference's time on its
            // own and must not disturb another's position.
            std::size_t& hint = hints[key];
            for (std::size_t i = 0; i < n; ++i) {
                if (!std::isfinite(time[i]) || !std::isfinite(value[i])) continue;
                double x = value[i];
                if (reference) {
                    const std::optional<double> base = reference->at(time[i], hint);
                    if (!base) continue;
                    // For example, a value of 85.2 with the reference at 25.0 is handed on as
                    // 60.2.
                    x -= *base;
                }
                take_value(key, time[i], x);
            }
            return true;
        };
    }
};

// A pass over the run with an optional reference read first; `info` ends up filled.
template <typename Take>
std::optional<Answer> pass_over(const QString& path, const QString& reference, SavedRunInfo& info, Take&& take_value)
{
    stats::ReferenceTrace trace;
    Pass pass;
    if (!reference.isEmpty()) {
        if (std::optional<Answer> failed = read_reference(path, reference, trace, info)) return failed;
        pass.reference = &trace;
        // The second read starts from an empty description instead of one still holding the first
        // read's channels.
        info = {};
    }
    const Outcome read = read_saved_run(path, pass.rows(std::forward<Take>(take_value)), info);
    if (!read) return failure(Answer::Failure::Input, read.reason());
    return std::nullopt;
}

void append_optional(std::string& line, const std::optional<double>& value, int decimals)
{
    // The comma is written even without a value, which leaves an empty field and keeps the later
    // columns in place.
    line += ',';
    if (value) csv::append_fixed(line, *value, decimals);
}

void append_names(std::string& out, const SavedChannel& channel)
{
    csv::append_field(out, channel.label);
    out += ',';
    csv::append_field(out, channel.key);
}

// The span's bounds in seconds; a failure for text that is no time.
std::optional<Answer> span_bounds(const AnswerOptions& options, const QDateTime& start, double& from, double& to)
{
    QString error;
    // An omitted bound stays infinite, so that side admits every finite time and the order check
    // below still holds.
    from = -INFINITY;
    to = INFINITY;
    if (!options.from_text.isEmpty()) {
        const std::optional<double> t = run_seconds_from_text(options.from_text, start, error);
        if (!t) return failure(Answer::Failure::Arguments, QStringLiteral("--from: ") + error);
        from = *t;
    }
    if (!options.to_text.isEmpty()) {
        const std::optional<double> t = run_seconds_from_text(options.to_text, start, error);
        if (!t) return failure(Answer::Failure::Arguments, QStringLiteral("--to: ") + error);
        to = *t;
    }
    // Equal bounds are accepted: the span includes both ends, so 10 to 10 keeps samples at exactly
    // 10 s.
    if (from > to) return failure(Answer::Failure::Arguments, QStringLiteral("--from is after --to"));
    return std::nullopt;
}

// The run's start before reading it, for clock times: the description beside a CSV or the
// journal's summary (looked at only when a clock time is asked for).
QDateTime start_for_bounds(const QString& path, const AnswerOptions& options)
{
    SavedRunInfo info;
    const bool clock = options.from_text.contains(u':') || options.to_text.contains(u':');
    // Without a colon in either text the bounds need no start, so a null date is returned and the
    // file is not touched.
    if (!clock) return {};
    if (path.endsWith(QLatin1String(journal::SUFFIX), Qt::CaseInsensitive)) return summarise_journal(path).content.start;
    read_description_of(path, info);
    return info.start;
}

}  // namespace

Answer span_statistics(const QString& path, const AnswerOptions& options)
{
    double from = 0, to = 0;
    if (std::optional<Answer> failed = span_bounds(options, start_for_bounds(path, options), from, to)) return *failed;
    std::map<QString, stats::SpanMoments> moments;
    SavedRunInfo info;
    if (std::optional<Answer> failed = pass_over(path, options.reference, info, [&](const QString& key, double t, double x) {
            if (t >= from && t <= to) moments[key].add(t, x);
        }))
        return *failed;
    Answer answer;
    answer.csv = "channel,name,samples,mean_C,sd_C,min_C,max_C,drift_C_per_h\r\n";
    for (const SavedChannel& channel : info.channels) {
        // Indexing creates an empty accumulator for a channel with no sample in the span, which
        // gives a row with count 0 and an empty mean.
        const stats::SpanMoments& m = moments[channel.key];
        append_names(answer.csv, channel);
        answer.csv += ',' + std::to_string(m.count());
        const bool any = m.count() > 0;
        // Mean, minimum and maximum are asked for only when there are samples; sd and slope are
        // already optional and decide for themselves.
        append_optional(answer.csv, any ? std::optional<double>(m.mean()) : std::nullopt, DECIMALS);
        append_optional(answer.csv, m.sd(), DECIMALS);
        append_optional(answer.csv, any ? std::optional<double>(m.min()) : std::nullopt, DECIMALS);
        append_optional(answer.csv, any ? std::optional<double>(m.max()) : std::nullopt, DECIMALS);
        const std::optional<double> slope = m.slope();
        // Sample times are in seconds, so the slope is per second: 0.001 becomes 3.6 per hour.
        append_optional(answer.csv, slope ? std::optional<double>(*slope * 3600.0) : std::nullopt, DECIMALS);
        answer.csv += "\r\n";
    }
    return answer;
}

Answer onsets(const QString& path, const AnswerOptions& options)
{
    // Written as a negated comparison so that NaN, which compares false with everything, is
    // refused along with zero and negative windows.
    if (!(options.window > 0) || !std::isfinite(options.window))
        return failure(Answer::Failure::Arguments, QStringLiteral("--window takes a number of seconds above 0"));
    if (!std::isfinite(options.rate_threshold)) return failure(Answer::Failure::Arguments, QStringLiteral("--rate takes a number (K/min)"));
    std::map<QString, stats::OnsetFinder> finders;
    SavedRunInfo info;
    if (std::optional<Answer> failed = pass_over(path, options.reference, info, [&](const QString& key, double t, double x) {
            // The finder is built with the options only at a channel's first sample; later calls
            // return the same one, so its state runs on across blocks.
            finders.try_emplace(key, options.rate_threshold, options.window).first->second.add(t, x);
        }))
        return *failed;
    Answer answer;
    answer.csv = "channel,name,onset_s,peak_C,peak_s\r\n";
    QStringList restarted;
    for (const SavedChannel& channel : info.channels) {
        // A channel that delivered no usable sample has no finder, and its onset and peak fields
        // stay empty.
        const auto it = finders.find(channel.key);
        append_names(answer.csv, channel);
        const bool any = it != finders.end();
        append_optional(answer.csv, any ? it->second.onset() : std::nullopt, 3);
        const std::optional<std::pair<double, double>> peak = any ? it->second.peak() : std::nullopt;
        // The pair holds the peak's value first and its time second, matching the column order;
        // times get 3 decimals.
        append_optional(answer.csv, peak ? std::optional<double>(peak->first) : std::nullopt, DECIMALS);
        append_optional(answer.csv, peak ? std::optional<double>(peak->second) : std::nullopt, 3);
        answer.csv += "\r\n";
        // These are remarks on a successful answer: the message is filled while the failure kind
        // keeps its default, and it stays empty when no channel is affected.
        if (any && (it->second.rate().restarts() > 0 || it->second.rate().dropped() > 0))
            restarted << QStringLiteral(
                             "%1: %2 sample(s) earlier than the one before them (the rate window started over at each), "
                             "%3 left out of a full window")
                             .arg(channel.label)
                             .arg(it->second.rate().restarts())
                             .arg(it->second.rate().dropped());
    }
    answer.message = restarted.join(u'\n');
    return answer;
}

}  // namespace vorin::analysis
