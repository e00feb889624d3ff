// vorin-energy: the energy analysis of a saved all-channels CSV file, from the command line.
#include "common/memory.h"
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include <QCommandLineParser>
#include <QCoreApplication>

#include "analysis/data_sources.h"
#include "analysis/results_file.h"

using namespace vorin::energy;

namespace {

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

// Exit status 0 when every byte reached standard output, 1 (with the reason) otherwise.
int write_to_stdout(const std::string& text)
{
    errno = 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    if (written && std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
    const int error = errno;
    std::fprintf(stderr, "vorin-energy: could not write the results to standard output: %s\n",
                 error ? std::strerror(error) : "write failed");
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    vorin::configure_memory_reuse();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vorin-energy"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Cumulative heat (J) of every sample channel of an all-channels CSV file saved by VORIN Telemetry,\n"
        "against its block reference. Writes the results file (comment block and CSV) to standard output\n"
        "or to --output. Exit status: 0 success; 1 the file could not be loaded or analysed, or no channel\n"
        "had enough data; 2 bad arguments."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("FILE.csv"), QStringLiteral("All-channels CSV file saved by the program."));
    parser.addOption({QStringLiteral("heat-capacity"), QStringLiteral("Heat capacity C of a sample, J/K (default 10.0)."), QStringLiteral("C")});
    parser.addOption({QStringLiteral("conductance"), QStringLiteral("Thermal conductance K to the block, W/K (default 0.04)."), QStringLiteral("K")});
    parser.addOption({QStringLiteral("zeroing"), QStringLiteral("Zeroing interval in seconds, written --zeroing T1 T2 (default 0 100)."),
                      QStringLiteral("T")});
    parser.addOption({QStringLiteral("start"), QStringLiteral("Analysis start, s (default 0)."), QStringLiteral("S")});
    parser.addOption({QStringLiteral("end"), QStringLiteral("Analysis end, s (default: the last data point)."), QStringLiteral("E")});
    parser.addOption({QStringLiteral("output"), QStringLiteral("Write the results file here instead of standard output."), QStringLiteral("OUT.csv")});
    QStringList arguments = app.arguments();
    // "--zeroing T1 T2" takes two values: fold the second into a repeated option.
    for (int i = 1; i + 2 < arguments.size(); ++i)
        if (arguments[i] == u"--zeroing" && !arguments[i + 2].startsWith(u"--")) arguments.insert(i + 2, QStringLiteral("--zeroing"));
    if (!parser.parse(arguments)) return usage_error(parser, parser.errorText());
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (parser.positionalArguments().size() != 1) return usage_error(parser, QStringLiteral("give exactly one input file"));
    double c = 10.0, k = 0.04, start = 0.0, end = 0.0;
    if (!read_number(parser, QStringLiteral("heat-capacity"), c) || !read_number(parser, QStringLiteral("conductance"), k) ||
        !read_number(parser, QStringLiteral("start"), start) || !read_number(parser, QStringLiteral("end"), end))
        return usage_error(parser, QStringLiteral("numbers expected for --heat-capacity, --conductance, --start and --end"));
    std::pair<double, double> zeroing{0.0, 100.0};
    if (parser.isSet(QStringLiteral("zeroing"))) {
        const QStringList values = parser.values(QStringLiteral("zeroing"));
        bool ok1 = false, ok2 = false;
        if (values.size() == 2) zeroing = {values[0].toDouble(&ok1), values[1].toDouble(&ok2)};
        if (!ok1 || !ok2) return usage_error(parser, QStringLiteral("--zeroing takes two numbers: T1 T2"));
    }
    const LoadResult loaded = load_all_channels_csv(parser.positionalArguments().front());
    if (!loaded.ok()) {
        std::fprintf(stderr, "vorin-energy: could not load %s:\n%s\n", qPrintable(parser.positionalArguments().front()), qPrintable(loaded.message));
        return 1;
    }
    if (!parser.isSet(QStringLiteral("end"))) end = latest_time(loaded.data).value_or(start);
    const AnalysisResult result = analyze(_slice_to_window(loaded.data, start, end), c, k, zeroing);
    if (result.is_error() || result.plots.empty()) {
        std::fprintf(stderr, "vorin-energy: %s\n", qPrintable(result.text));
        return 1;
    }
    if (!parser.isSet(QStringLiteral("output"))) return write_to_stdout(results_file_content(result));
    const QString error = write_results_file(parser.value(QStringLiteral("output")), result);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "vorin-energy: could not write %s: %s\n", qPrintable(parser.value(QStringLiteral("output"))), qPrintable(error));
        return 1;
    }
    return 0;
}
