// vorin-energy: the energy analysis of saved all-channels CSV files from the command line,
// one file to standard output (or --output), or a batch of files analysed in parallel.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>

#include "analysis/results_file.h"
#include "batch.h"
#include "common/csv_file.h"
#include "common/memory.h"
#include "common/version.h"

using namespace vorin::energy;

namespace {

// Returns the status for bad arguments, so main can return the call itself. The message and help
// go to standard error, which leaves standard output to results.
int usage_error(const QCommandLineParser& parser, const QString& message)
{
    std::fprintf(stderr, "vorin-energy: %s\n\n%s", qPrintable(message), qPrintable(parser.helpText()));
    return 2;
}

bool read_number(const QCommandLineParser& parser, const QString& name, double& value)
{
    if (!parser.isSet(name)) return true;
    bool ok = false;
    value = parser.value(name).toDouble(&ok);
    return ok && std::isfinite(value);
}

// Exit status 0 when every byte reached the stream, 1 (with the reason) otherwise.
int write_to(std::FILE* stream, const std::string& text, const char* what)
{
    // Cleared first so that an error left by an earlier call is not reported as this one's.
    errno = 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
    // fwrite may only have filled the buffer; a full disk or a closed pipe can show up as late as
    // the flush, so both must succeed.
    if (written && std::fflush(stream) == 0 && !std::ferror(stream)) return 0;
    // Saved before fprintf, which may change errno itself.
    const int error = errno;
    std::fprintf(stderr, "vorin-energy: could not write %s: %s\n", what, error ? std::strerror(error) : "write failed");
    return 1;
}

void describe_options(QCommandLineParser& parser)
{
    parser.setApplicationDescription(QStringLiteral(
        "Cumulative heat (J) of every sample channel of all-channels CSV files saved by VORIN Telemetry,\n"
        "against their block reference. One file: the results file (comment block and CSV) goes to\n"
        "standard output or to --output. Several files (or --output-dir / --summary): each file's\n"
        "results file goes into --output-dir (default: the current folder) as NAME_energy.csv, and one\n"
        "summary table (file, channel, final energy, time range, error) to --summary or standard output.\n"
        "Exit status: 0 success; 1 a file could not be loaded, analysed or written; 2 bad arguments."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("FILE.csv"), QStringLiteral("All-channels CSV files saved by the program."),
                                 QStringLiteral("FILE.csv..."));
    // The parser is given no default values: the defaults quoted in these texts live in
    // AnalysisSettings, so a change there has to be repeated here.
    parser.addOption({QStringLiteral("heat-capacity"), QStringLiteral("Heat capacity C of a sample, J/K (default 10.0)."), QStringLiteral("C")});
    parser.addOption({QStringLiteral("conductance"), QStringLiteral("Thermal conductance K to the block, W/K (default 0.04)."), QStringLiteral("K")});
    parser.addOption({QStringLiteral("zeroing"), QStringLiteral("Zeroing interval in seconds, written --zeroing T1 T2 (default 0 100)."),
                      QStringLiteral("T")});
    parser.addOption({QStringLiteral("start"), QStringLiteral("Analysis start, s (default 0)."), QStringLiteral("S")});
    parser.addOption({QStringLiteral("end"), QStringLiteral("Analysis end, s (default: the last data point)."), QStringLiteral("E")});
    parser.addOption({QStringLiteral("output"), QStringLiteral("One file: write the results file here instead of standard output."),
                      QStringLiteral("OUT.csv")});
    parser.addOption({QStringLiteral("output-dir"), QStringLiteral("Batch: folder for the results files (default: current folder)."),
                      QStringLiteral("DIR")});
    parser.addOption({QStringLiteral("summary"), QStringLiteral("Batch: write the summary table here instead of standard output."),
                      QStringLiteral("SUMMARY.csv")});
    parser.addOption({QStringLiteral("jobs"), QStringLiteral("Batch: files analysed at once (default: one per core)."), QStringLiteral("N")});
}

// The analysis settings from the options; false (with `error`) for a bad value.
bool read_settings(const QCommandLineParser& parser, AnalysisSettings& s, QString& error)
{
    // Read into a local because the setting is optional: it is copied only when --end was given.
    // Copying it regardless would set the end to 0 instead of leaving it to the last data point.
    double end = 0;
    if (!read_number(parser, QStringLiteral("heat-capacity"), s.heat_capacity) ||
        !read_number(parser, QStringLiteral("conductance"), s.conductance) || !read_number(parser, QStringLiteral("start"), s.start) ||
        !read_number(parser, QStringLiteral("end"), end)) {
        error = QStringLiteral("numbers expected for --heat-capacity, --conductance, --start and --end");
        return false;
    }
    if (parser.isSet(QStringLiteral("end"))) s.end = end;
    if (parser.isSet(QStringLiteral("zeroing"))) {
        // values() gives one entry for each time the option occurs, in command-line order, where
        // value() would give just the last.
        const QStringList values = parser.values(QStringLiteral("zeroing"));
        bool ok1 = false, ok2 = false;
        // With any count but two the flags stay false, so a missing, surplus or unreadable number
        // ends in the same message below.
        if (values.size() == 2) s.zeroing = {values[0].toDouble(&ok1), values[1].toDouble(&ok2)};
        if (!ok1 || !ok2 || !std::isfinite(s.zeroing.first) || !std::isfinite(s.zeroing.second)) {
            error = QStringLiteral("--zeroing takes two numbers: T1 T2");
            return false;
        }
    }
    return true;
}

QString output_folder(const QCommandLineParser& parser)
{
    return parser.isSet(QStringLiteral("output-dir")) ? parser.value(QStringLiteral("output-dir")) : QStringLiteral(".");
}

// Every file the run will write, before anything is written.
std::vector<std::pair<QString, QString>> planned_outputs(const QStringList& inputs, const QCommandLineParser& parser, bool batch)
{
    // Holds files only: results or a summary bound for standard output have no path that could
    // clash. The names must come from the same inputs and folder that run_batch gets, or the check
    // would cover other files than those written.
    std::vector<std::pair<QString, QString>> outputs;
    if (!batch) {
        if (parser.isSet(QStringLiteral("output"))) outputs.emplace_back(QStringLiteral("--output"), parser.value(QStringLiteral("output")));
        return outputs;
    }
    for (const QString& name : results_file_names(inputs, output_folder(parser)))
        outputs.emplace_back(QStringLiteral("the results file"), name);
    // Last, as the summary is written after the results files; a clash between them is then
    // reported as the summary replacing the results file.
    if (parser.isSet(QStringLiteral("summary"))) outputs.emplace_back(QStringLiteral("--summary"), parser.value(QStringLiteral("summary")));
    return outputs;
}

// Unlike a batch, this prints the whole error text, not just its first line, and writes no
// summary.
int run_single(const QString& input, const AnalysisSettings& settings, const QCommandLineParser& parser)
{
    const FileOutcome outcome = analyse_file(input, settings);
    if (!outcome.ok()) {
        std::fprintf(stderr, "vorin-energy: %s: %s\n", qPrintable(input), qPrintable(outcome.error));
        return 1;
    }
    if (!parser.isSet(QStringLiteral("output")))
        return write_to(stdout, results_file_content(*outcome.result), "the results to standard output");
    const QString output = parser.value(QStringLiteral("output"));
    const vorin::Outcome written = write_results_file(output, *outcome.result);
    if (!written) {
        std::fprintf(stderr, "vorin-energy: could not write %s: %s\n", qPrintable(output), qPrintable(written.reason()));
        return 1;
    }
    return 0;
}

int run_many(const QStringList& inputs, const AnalysisSettings& settings, const QCommandLineParser& parser, int jobs)
{
    const QString folder = output_folder(parser);
    // The folder has to exist before the workers write into it. mkpath also succeeds when it is
    // already there.
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "vorin-energy: cannot create the output folder %s\n", qPrintable(folder));
        return 1;
    }
    // A progress line only for a person watching a terminal.
    const bool show_progress = inputs.size() > 1 && isatty(STDERR_FILENO);
    QElapsedTimer clock;
    clock.start();
    // The carriage return makes each call overwrite the line before it. The newline at done ==
    // total relies on run_batch making a last call after its threads have joined; without it the
    // next message would continue on the progress line.
    auto progress = [&](int done, int total) {
        std::fprintf(stderr, "\r%d/%d files done, %.1f s", done, total, static_cast<double>(clock.elapsed()) / 1000.0);
        if (done == total) std::fputc('\n', stderr);
    };
    // A null pointer makes an empty std::function, which run_batch tests for: it then skips the
    // polling loop and goes straight to joining its threads.
    const auto outcomes = run_batch(inputs, settings, folder, jobs, show_progress ? std::function<void(int, int)>(progress) : nullptr);
    int status = 0;
    // Errors are printed once the batch is over, in input order, so they do not break into the
    // progress line. One failed file sets the status to 1, yet the others keep their results.
    for (const FileOutcome& o : outcomes)
        if (!o.ok()) {
            std::fprintf(stderr, "vorin-energy: %s: %s\n", qPrintable(o.input), qPrintable(o.error.section(u'\n', 0, 0)));
            status = 1;
        }
    const std::string table = summary_table(outcomes);
    // max keeps a 1 from either side: a failed input or a failed write of the table.
    if (!parser.isSet(QStringLiteral("summary"))) return std::max(status, write_to(stdout, table, "the summary to standard output"));
    const QString summary = parser.value(QStringLiteral("summary"));
    // The table is written even when inputs failed, as their rows carry the errors; a good write
    // therefore returns the status gathered so far, not 0.
    const vorin::Outcome written = vorin::csv::write_file_atomically(summary, QByteArray::fromStdString(table));
    if (written) return status;
    std::fprintf(stderr, "vorin-energy: could not write %s: %s\n", qPrintable(summary), qPrintable(written.reason()));
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    vorin::configure_memory_reuse();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vorin-energy"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(vorin::APP_VERSION_LINE));
    QCommandLineParser parser;
    describe_options(parser);
    QStringList arguments = app.arguments();
    // "--zeroing T1 T2" takes two values: fold the second into a repeated option.
    for (int i = 1; i + 2 < arguments.size(); ++i)
        if (arguments[i] == u"--zeroing" && !arguments[i + 2].startsWith(u"--")) arguments.insert(i + 2, QStringLiteral("--zeroing"));
    // parse() only reports, whereas process() would print and exit by itself. Handling help and
    // version here sends them through write_to, so a failed write gives status 1.
    if (!parser.parse(arguments)) return usage_error(parser, parser.errorText());
    // Answered before the inputs are checked, so --help and --version work without a file.
    if (parser.isSet(QStringLiteral("help"))) return write_to(stdout, parser.helpText().toStdString(), "the help");
    if (parser.isSet(QStringLiteral("version")))
        return write_to(stdout, "vorin-energy " + std::string(vorin::APP_VERSION_LINE) + "\n", "the version");
    const QStringList inputs = parser.positionalArguments();
    if (inputs.isEmpty()) return usage_error(parser, QStringLiteral("give at least one input file"));
    AnalysisSettings settings;
    QString error;
    if (!read_settings(parser, settings, error)) return usage_error(parser, error);
    // One thread per core unless --jobs says otherwise; run_batch lowers it to the number of
    // files. A bad --jobs is refused for a single file too, though run_single does not use it.
    int jobs = QThread::idealThreadCount();
    if (parser.isSet(QStringLiteral("jobs"))) {
        bool ok = false;
        jobs = parser.value(QStringLiteral("jobs")).toInt(&ok);
        if (!ok || jobs < 1 || jobs > 256) return usage_error(parser, QStringLiteral("--jobs takes a whole number from 1 to 256"));
    }
    // One input is a batch as well once --summary or --output-dir is given: "--summary s.csv
    // run.csv" writes run_energy.csv in the current folder and the table to s.csv, with no results
    // on standard output.
    const bool batch = inputs.size() > 1 || parser.isSet(QStringLiteral("output-dir")) || parser.isSet(QStringLiteral("summary"));
    if (batch && parser.isSet(QStringLiteral("output")))
        return usage_error(parser, QStringLiteral("--output is for one file; use --output-dir for several"));
    // Runs before the output folder is made or any file is opened for writing. "--output run.csv
    // run.csv" stops here with "--output run.csv would replace the input run.csv" and status 2.
    if (const QString clash = output_clash(inputs, planned_outputs(inputs, parser, batch)); !clash.isEmpty())
        return usage_error(parser, clash);
    return batch ? run_many(inputs, settings, parser, jobs) : run_single(inputs.front(), settings, parser);
}
