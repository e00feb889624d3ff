/*
 * Loads a saved channel file, cuts it to a time window and analyses it, for one file or for many
 * on several threads, then names and writes the results and renders the summary table. A failure
 * travels as text in the file's FileOutcome, so one bad input does not stop the rest. The batch
 * threads share two counters and the outcome vector; an input index is claimed by one thread,
 * which alone fills that slot.
 */
#include "batch.h"

#include <atomic>
#include <thread>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QHash>
#include <QFileInfo>

#include "analysis/data_sources.h"
#include "analysis/results_file.h"
#include "common/csv.h"
#include "common/worker.h"

namespace vorin::energy {

FileOutcome analyse_file(const QString& path, const AnalysisSettings& s)
{
    FileOutcome outcome;
    outcome.input = path;
    const LoadResult loaded = load_all_channels_csv(path);
    if (!loaded.ok()) {
        outcome.error = QStringLiteral("could not load: ") + loaded.message;
        return outcome;
    }
    // An end that was not given becomes the latest time in the data; when there is none either,
    // the window shrinks to the start alone.
    const double end = s.end.value_or(latest_time(loaded.data).value_or(s.start));
    AnalysisResult result = analyze(_slice_to_window(loaded.data, s.start, end), s.heat_capacity, s.conductance, s.zeroing);
    if (result.is_error() || result.plots.empty()) {
        outcome.error = result.text;
        return outcome;
    }
    outcome.result = std::move(result);
    return outcome;
}

QStringList results_file_names(const QStringList& inputs, const QString& folder)
{
    QStringList names;
    for (const QString& input : inputs) {
        const QString base = QFileInfo(input).completeBaseName() + QStringLiteral("_energy");
        QString name = base + QStringLiteral(".csv");
        // Compares full paths within this list and does not look at the disk: a/run.csv and
        // b/run.csv give run_energy.csv and run_energy_2.csv.
        for (int n = 2; names.contains(QDir(folder).filePath(name)); ++n) name = base + QStringLiteral("_%1.csv").arg(n);
        names << QDir(folder).filePath(name);
    }
    return names;
}

namespace {

// One key per file, whatever the name it is given by.
QString file_key(const QString& path)
{
    struct stat st {};
    // stat follows symbolic links, so a link, its target and a hard link all get one key.
    if (::stat(QFile::encodeName(path).constData(), &st) == 0)
        return QStringLiteral("inode %1 %2").arg(static_cast<qulonglong>(st.st_dev)).arg(static_cast<qulonglong>(st.st_ino));
    const QFileInfo info(path);
    // A file not there yet has no inode, so its folder is resolved instead; canonicalFilePath is
    // empty when the folder is missing too, and the absolute path then serves.
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return QStringLiteral("path ") + QDir(folder.isEmpty() ? info.absolutePath() : folder).filePath(info.fileName());
}

}  // namespace

QString output_clash(const QStringList& inputs, const std::vector<std::pair<QString, QString>>& outputs)
{
    QHash<QString, QString> taken;  // key → what it is
    // An input named twice only overwrites its own entry, so it is no clash.
    for (const QString& input : inputs) taken.insert(file_key(input), QStringLiteral("the input ") + input);
    for (const auto& [what, path] : outputs) {
        const QString key = file_key(path);
        const auto it = taken.constFind(key);
        if (it != taken.constEnd()) return what + QStringLiteral(" ") + path + QStringLiteral(" would replace ") + *it;
        taken.insert(key, what + QStringLiteral(" ") + path);
    }
    return {};
}

std::vector<FileOutcome> run_batch(const QStringList& inputs, const AnalysisSettings& settings, const QString& folder,
                                   int jobs, const std::function<void(int, int)>& progress)
{
    const QStringList outputs = results_file_names(inputs, folder);
    std::vector<FileOutcome> outcomes(static_cast<std::size_t>(inputs.size()));
    std::atomic<int> next{0}, done{0};
    auto work = [&] {
        for (int i = next++; i < inputs.size(); i = next++) {
            FileOutcome& o = outcomes[static_cast<std::size_t>(i)];
            o = analyse_file(inputs[i], settings);
            if (o.ok()) {
                o.output = outputs[i];
                const Outcome written = write_results_file(o.output, *o.result);
                if (!written) o.error = QStringLiteral("could not write ") + o.output + QStringLiteral(": ") + written.reason();
            }
            // Counted for failed files too, or the progress loop below would never end.
            ++done;
        }
    };
    std::vector<std::thread> workers;
    // 8 jobs for 3 files start 3 threads; an empty list still starts one, which finds no index and
    // returns.
    for (int j = 0; j < std::max(1, std::min<int>(jobs, static_cast<int>(inputs.size()))); ++j)
        workers.push_back(named_thread("energy-batch", work));
    while (progress && done < inputs.size()) {
        progress(done, static_cast<int>(inputs.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    for (std::thread& t : workers) t.join();
    // After the joins done equals the total, so the last call reports completion.
    if (progress) progress(done, static_cast<int>(inputs.size()));
    return outcomes;
}

std::string summary_table(const std::vector<FileOutcome>& outcomes)
{
    std::string text = "file,channel,final_energy_J,time_start_s,time_end_s,error";
    text.append(csv::LINE_END);
    auto row = [&](const QString& file, const QString& channel, const QString& energy, const QString& t0, const QString& t1,
                   const QString& error) {
        for (const QString* field : {&file, &channel, &energy, &t0, &t1}) {
            csv::append_field(text, *field);
            text.push_back(',');
        }
        csv::append_field(text, error);
        text.append(csv::LINE_END);
    };
    for (const FileOutcome& o : outcomes) {
        if (!o.ok()) {
            // Only the first line of the error goes in, which keeps a failed file to one line of
            // the table.
            row(o.input, {}, {}, {}, {}, o.error.section(u'\n', 0, 0));
            continue;
        }
        for (const PlotRecord& p : o.result->plots)
            row(o.input, p.label, csv::format_fixed(p.y.back(), 4), csv::format_fixed(p.x().front(), 2),
                csv::format_fixed(p.x().back(), 2), {});
    }
    return text;
}

}  // namespace vorin::energy
