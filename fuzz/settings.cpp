// The remembered choices, read back at start: the settings file (INI) as the program reads it,
// every choice the window asks for, and the window's geometry and splitter restored from it.
// Properties: a colour is opaque when given, a folder is never empty; and what the program
// writes of those choices (on one input in 64) reads back the same from the file it wrote.
#include <cmath>
#include <cstring>

#include <QApplication>
#include <QMainWindow>
#include <QSplitter>

#include "app/preferences.h"
#include "fuzz_files.h"

using namespace vorin;
using namespace vorin::preference_keys;

namespace {

const FolderUse USES[] = {FolderUse::Save, FolderUse::Load, FolderUse::Pictures};
const char* const LABELS[] = {"A1", "B2", "C4", "D6", "BlockRef00", ""};

// Every choice the window reads at start.
struct Choices {
    bool remembering = false;
    std::vector<std::optional<QColor>> colours;
    std::vector<std::optional<QString>> folders;
    double time_window = 0;
    bool clock_time = false;
    QByteArray geometry, splitter;

    explicit Choices(const Preferences& p)
        : remembering(p.remembering()), time_window(p.value(TIME_WINDOW).toDouble()), clock_time(p.value(TIME_AXIS).toBool()),
          geometry(p.value(GEOMETRY).toByteArray()), splitter(p.value(SPLITTER).toByteArray())
    {
        for (const char* label : LABELS) colours.push_back(p.colour(QString::fromLatin1(label)));
        for (FolderUse use : USES) folders.push_back(p.folder(use));
    }
    bool operator==(const Choices& o) const
    {
        const bool same_window = (std::isnan(time_window) && std::isnan(o.time_window)) || time_window == o.time_window;
        return remembering == o.remembering && colours == o.colours && folders == o.folders && same_window &&
               clock_time == o.clock_time && geometry == o.geometry && splitter == o.splitter;
    }
};

QApplication& application()
{
    static int argc = 1;
    static char name[] = "fuzz_settings";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

// The window's geometry and splitter, restored as at start (the widgets made once).
void restore_window(const Choices& c)
{
    application();
    static QMainWindow window;
    static QSplitter* splitter = [] {
        auto* s = new QSplitter(&window);
        s->addWidget(new QWidget(s));
        s->addWidget(new QWidget(s));
        window.setCentralWidget(s);
        return s;
    }();
    window.restoreGeometry(c.geometry);
    splitter->restoreState(c.splitter);
    // The events a restore posts (moves, resizes, layout requests) are delivered as the
    // program's event loop would: left waiting, they pile up and each new one searches them.
    QCoreApplication::sendPostedEvents();
}

// A name no recent input used: the settings store keeps the files it has read by name, and
// takes a file as unchanged while its size and time of change (to the millisecond) are. (The
// input's own file is one file with a new time of change for every input.)
QString fresh_name(const char* what)
{
    static unsigned n = 0;
    return QLatin1String(what) + QStringLiteral("-") + QString::number(++n % 4096) + QStringLiteral(".ini");
}

// The choices written by the program into a new file, then read back from it.
void written_choices_read_back(const Choices& read)
{
    const QString path = fuzz::write_input_file(fresh_name("written"), nullptr, 0);
    std::optional<Choices> written;
    {
        Preferences p(path);
        p.set_remembering(true);
        for (std::size_t i = 0; i < read.colours.size(); ++i)
            if (read.colours[i]) p.set_colour(QString::fromLatin1(LABELS[i]), *read.colours[i]);
        for (std::size_t i = 0; i < read.folders.size(); ++i)
            if (read.folders[i]) p.note_folder(USES[i], *read.folders[i] + QStringLiteral("/run.csv"));
        p.set_value(TIME_WINDOW, read.time_window);
        p.set_value(TIME_AXIS, read.clock_time);
        p.set_value(GEOMETRY, read.geometry);
        p.set_value(SPLITTER, read.splitter);
        written.emplace(p);
    }
    const Choices again{Preferences(path)};
    FUZZ_CHECK(again == *written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Qt's warnings about odd keys and names are expected here, thousands of times a second.
    static const QtMessageHandler quiet = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    (void)quiet;
    static fuzz::ReusedInputFile input(QStringLiteral("settings.ini"));
    const QString& path = input.write(data, size);
    const Choices read{Preferences(path)};
    for (const auto& colour : read.colours) FUZZ_CHECK(!colour || (colour->isValid() && colour->alpha() == 255));
    for (const auto& folder : read.folders) FUZZ_CHECK(!folder || !folder->isEmpty());
    restore_window(read);
    if (std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(data), size)) % 64 == 0) written_choices_read_back(read);
    return 0;
}

void vorin::fuzz::generated_inputs(const std::function<void(const std::string&)>& run)
{
    run("[General]\nremember=true\n[colours]\nA1=#ff0000\nB2=#80ff0000\nC4=red\nD6=\n[folders]\nsave=/tmp/a b\n"
        "[plot]\ntime_window=nan\nclock_time=true\n[window]\ngeometry=@ByteArray(\\x1\\xd9\\xd0\\xcb\\0\\x3)\n");
    run("[General]\nremember=true\n[window]\nsplitter=@ByteArray(" + std::string(100000, 'x') + ")\n");
    run("[General]\nremember=true\n[plot]\ntime_window=@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x10)\n");
}
