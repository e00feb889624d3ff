// vorin-analyse: the answers of a saved run from the command line, as CSV, for scripts and
// batches: the statistics of a span per channel, and each channel's onset and peak.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <QCommandLineParser>
#include <QCoreApplication>

#include "answers.h"
#include "common/csv_file.h"
#include "common/memory.h"
#include "common/version.h"
#include "recording/journal_reader.h"
#include "recording/run_description.h"

using namespace vorin::analysis;

namespace {

const char* const USAGE =
    "Usage: vorin-analyse stats RUN [--from T] [--to T] [--reference NAME] [--output FILE]\n"
    "       vorin-analyse onset RUN [--rate K_PER_MIN] [--window S] [--reference NAME] [--output FILE]\n";

// Returns the exit status, so a caller can end with it directly. The text goes to stderr, which
// leaves standard output empty for a script that expects a table there.
int usage_error(const QString& message)
{
    std::fprintf(stderr, "vorin-analyse: %s\n\n%s", qPrintable(message), USAGE);
    return 2;
}

// Counts the text as written only when fwrite took every byte, the flush succeeded and the stream
// carries no error flag. The flush matters because stdio buffers: on a full disk fwrite can report
// success and the failure shows only when the buffer is emptied. An empty text passes, as 0 bytes
// written equals a size of 0.
int write_to_stdout(const std::string& text)
{
    // Cleared first, since successful calls may leave an old errno in place and the message below
    // would then name an unrelated error.
    errno = 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    if (written && std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
    // Copied before fprintf, which may change errno itself. It can still be 0 here, hence the
    // plain "write failed".
    const int error = errno;
    std::fprintf(stderr, "vorin-analyse: could not write to standard output: %s\n", error ? std::strerror(error) : "write failed");
    return 1;
}

void describe_options(QCommandLineParser& parser)
{
    parser.setApplicationDescription(
        QStringLiteral("Answers of a saved run (an all-channels CSV saved by VORIN Telemetry, or a journal) as CSV.\n"
                       "  stats  per channel: samples, mean, SD (n - 1), min, max and drift (least-squares slope, C/h)\n"
                       "         over --from..--to (inclusive; seconds from the run's start or a clock time HH:MM[:SS])\n"
                       "  onset  per channel: the first time the rate over the trailing --window reaches --rate, and the peak\n"
                       "With --reference NAME every value is first the difference to that channel, interpolated\n"
                       "linearly at the sample's time. Exit status: 0 done; 1 the run could not be read or the output\n"
                       "written; 2 bad arguments."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("COMMAND"), QStringLiteral("stats or onset."));
    parser.addPositionalArgument(QStringLiteral("RUN"), QStringLiteral("An all-channels CSV or a journal."));
    parser.addOption({QStringLiteral("from"), QStringLiteral("stats: the span's start (default: the run's)."), QStringLiteral("T")});
    parser.addOption({QStringLiteral("to"), QStringLiteral("stats: the span's end (default: the run's)."), QStringLiteral("T")});
    parser.addOption({QStringLiteral("reference"),
                      QStringLiteral("Values as the difference to this channel (key or place, e.g. BlockRef00, A1)."),
                      QStringLiteral("NAME")});
    parser.addOption(
        {QStringLiteral("rate"), QStringLiteral("onset: the threshold in K/min (default 0.02)."), QStringLiteral("K_PER_MIN")});
    parser.addOption(
        {QStringLiteral("window"), QStringLiteral("onset: the trailing window in seconds (default 60)."), QStringLiteral("S")});
    parser.addOption(
        {QStringLiteral("output"), QStringLiteral("Write the table here instead of standard output."), QStringLiteral("FILE")});
}

bool read_number(const QCommandLineParser& parser, const QString& name, double& value)
{
    if (!parser.isSet(name)) return true;
    bool ok = false;
    value = parser.value(name).toDouble(&ok);
    return ok && std::isfinite(value);
}

// The options that belong to the other command are refused, not ignored.
QString misplaced_option(const QCommandLineParser& parser, bool stats)
{
    // Holds only what belongs to one command; --reference and --output serve both. For `onset RUN
    // --from 10` the result is "--from is not an option of onset", and an empty string means
    // nothing was misplaced.
    const QStringList others =
        stats ? QStringList{QStringLiteral("rate"), QStringLiteral("window")} : QStringList{QStringLiteral("from"), QStringLiteral("to")};
    for (const QString& option : others)
        if (parser.isSet(option)) return QStringLiteral("--%1 is not an option of %2").arg(option, stats ? "stats" : "onset");
    return {};
}

// Both failures return before anything is written, so an existing --output file is left as it was
// when there is no table to put there.
int deliver(const Answer& answer, const QCommandLineParser& parser, const QString& run)
{
    if (answer.failure == Answer::Failure::Arguments) return usage_error(answer.message);
    if (answer.failure == Answer::Failure::Input) {
        std::fprintf(stderr, "vorin-analyse: %s: %s\n", qPrintable(run), qPrintable(answer.message));
        return 1;
    }
    // A message without a failure is a note. It goes to stderr so that the CSV on standard output
    // stays parseable, and it does not change the exit status.
    if (!answer.message.isEmpty()) std::fprintf(stderr, "vorin-analyse: %s\n", qPrintable(answer.message));
    if (!parser.isSet(QStringLiteral("output"))) return write_to_stdout(answer.csv);
    const QString output = parser.value(QStringLiteral("output"));
    const vorin::Outcome written = vorin::csv::write_file_atomically(output, QByteArray::fromStdString(answer.csv));
    if (written) return 0;
    std::fprintf(stderr, "vorin-analyse: could not write %s: %s\n", qPrintable(output), qPrintable(written.reason()));
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    vorin::configure_memory_reuse();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vorin-analyse"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(vorin::APP_VERSION_LINE));
    QCommandLineParser parser;
    describe_options(parser);
    // process() would end the program itself on an unknown option, with status 1, while bad
    // arguments here have to give 2. With parse(), --help and --version must be answered by hand,
    // and before the positionals are counted, because `--help` alone has none.
    if (!parser.parse(app.arguments())) return usage_error(parser.errorText());
    if (parser.isSet(QStringLiteral("help"))) return write_to_stdout(parser.helpText().toStdString());
    if (parser.isSet(QStringLiteral("version"))) return write_to_stdout("vorin-analyse " + std::string(vorin::APP_VERSION_LINE) + "\n");
    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 2) return usage_error(QStringLiteral("give a command (stats or onset) and one run file"));
    const QString& command = positional[0];
    if (command != u"stats" && command != u"onset") return usage_error(QStringLiteral("unknown command \"%1\"").arg(command));
    const bool stats = command == u"stats";
    if (const QString misplaced = misplaced_option(parser, stats); !misplaced.isEmpty()) return usage_error(misplaced);
    AnswerOptions options;
    options.from_text = parser.value(QStringLiteral("from"));
    options.to_text = parser.value(QStringLiteral("to"));
    options.reference = parser.value(QStringLiteral("reference"));
    // value() is empty both for an absent --reference, which is fine, and for a blank one, which
    // is refused; isSet tells them apart.
    if (parser.isSet(QStringLiteral("reference")) && options.reference.trimmed().isEmpty())
        return usage_error(QStringLiteral("--reference needs a channel's name"));
    if (!read_number(parser, QStringLiteral("rate"), options.rate_threshold))
        return usage_error(QStringLiteral("--rate takes a number (K/min)"));
    // 0 and -5 are refused here. Without --window the default of 60 goes through the same test and
    // passes.
    if (!read_number(parser, QStringLiteral("window"), options.window) || !(options.window > 0))
        return usage_error(QStringLiteral("--window takes a number of seconds above 0"));
    const QString& run = positional[1];
    const QString output = parser.value(QStringLiteral("output"));
    // Has to come before delivery, which replaces whatever file --output names.
    if (!output.isEmpty() && (vorin::same_file(output, run) || vorin::same_file(output, vorin::run_description_path(run))))
        return usage_error(QStringLiteral("--output %1 is the run itself or its description: it would be replaced").arg(output));
    const Answer answer = stats ? span_statistics(run, options) : onsets(run, options);
    return deliver(answer, parser, run);
}
