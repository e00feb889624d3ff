// Entry point: the Qt application and the one main window.
#include <cstdio>

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QLayout>
#include <qcustomplot.h>
#include <QTimer>

#include "app/live_plot.h"
#include "app/main_window.h"
#include "app/run_files.h"
#include "app/run_viewer.h"
#include "common/memory.h"
#include "common/stop_signals.h"
#include "plotting/plot_image.h"
#include "publishing/mqtt_address.h"
#include "recording/journal_reader.h"
#include "recording/run_description.h"
#include "widgets/prompter.h"

namespace {

// SIGTERM and SIGINT close the window as the user would (the reader is stopped, work under
// way ends), so a service manager or a terminal's Ctrl+C never loses more than closing does.
void close_on_termination_signals(QMainWindow& window)
{
    // The callback holds the window by reference. In main() the window outlives
    // QApplication::exec(), so the reference stays good for as long as the event loop can run
    // this.
    vorin::on_stop_signals(&window, [&window] {
        // close() takes the same path as the user's own close, through MainWindow::closeEvent.
        // quit() follows because closing one window does not end the event loop while another is
        // still open.
        window.close();
        QApplication::quit();
    });
}

// --recover JOURNAL --output FILE.csv: 0 when written whole, 3 when written but damage inside
// the journal lost part of the run (said on stderr), 1 when the journal cannot be read or the
// file not written, 2 for incomplete arguments.
int recover_without_window(const QCommandLineParser& parser)
{
    // value() returns an empty string for an option that was not given, so the one check below
    // covers both a missing and an empty argument.
    const QString journal = parser.value(QStringLiteral("recover")), output = parser.value(QStringLiteral("output"));
    if (journal.isEmpty() || output.isEmpty()) {
        std::fprintf(stderr, "vorin-telemetry: --recover JOURNAL needs --output FILE.csv (and --output needs --recover)\n");
        return 2;
    }
    const vorin::Recovery outcome = vorin::recover_to_csv(journal, output);
    // Loss and repairs are reported before the error is looked at, so a run that could not be
    // written still says what was found in its journal.
    if (!outcome.loss.isEmpty())
        std::fprintf(stderr, "vorin-telemetry: %s is damaged: %s\n", qPrintable(journal), qPrintable(outcome.loss));
    if (!outcome.repairs.isEmpty())
        std::fprintf(stderr, "vorin-telemetry: %s: %s\n", qPrintable(journal), qPrintable(outcome.repairs));
    // An error outranks loss: a damaged journal whose CSV could not be written gives 1, not 3.
    if (!outcome.error.isEmpty()) {
        std::fprintf(stderr, "vorin-telemetry: %s\n", qPrintable(outcome.error));
        return 1;
    }
    // Repairs alone still count as whole: a journal with repairs but no loss prints its note and
    // gives 0.
    return outcome.loss.isEmpty() ? 0 : 3;
}

// Returns false in every case, so an option check can print its reason and fail in one statement:
// return refuse_option(...).
bool refuse_option(const QString& why)
{
    std::fprintf(stderr, "vorin-telemetry: %s\n", why.toLocal8Bit().constData());
    return false;
}

// The broker an address option names, with --mqtt-ca and the password from the environment;
// false (with the reason on stderr) when it is unusable.
bool broker_option(const QCommandLineParser& parser, const QString& option, vorin::publishing::ClientSettings* out)
{
    using namespace vorin::publishing;
    // The option's name is a parameter because --mqtt and --watch take the same kind of address.
    // It also goes into the message, so the user sees which of the two was wrong.
    const vorin::Result<MqttAddress> address = parse_mqtt_address(parser.value(option));
    if (!address) return refuse_option(QStringLiteral("--") + option + QStringLiteral(": ") + address.reason());
    out->address = address.value();
    // Read from the environment, so the password need not stand on the command line, where process
    // listings show it. An unset variable gives an empty password.
    out->password = qEnvironmentVariable("VORIN_MQTT_PASSWORD");
    out->ca_file = parser.value(QStringLiteral("mqtt-ca"));
    // Checked against the address as well as the file, so out->address has to be filled in first.
    // An empty answer means there is nothing to object to.
    if (const QString why = check_ca_file(out->address, out->ca_file); !why.isEmpty())
        return refuse_option(QStringLiteral("--mqtt-ca: ") + why);
    return true;
}

// --mqtt, --mqtt-ca and --mqtt-buffer; false (with the reason on stderr) when one is unusable.
bool publishing_options(const QCommandLineParser& parser, std::optional<vorin::publishing::ClientSettings>* out)
{
    using namespace vorin::publishing;
    const bool any = parser.isSet(QStringLiteral("mqtt-ca")) || parser.isSet(QStringLiteral("mqtt-buffer"));
    if (!parser.isSet(QStringLiteral("mqtt"))) {
        // With --watch, --mqtt-ca belongs to the watched broker and broker_option() reads it
        // later, so it is accepted here without --mqtt. --mqtt-buffer is still refused, since it
        // sizes the outbox of a publisher: --watch URL --mqtt-buffer 8 ends with the message
        // below.
        if (parser.isSet(QStringLiteral("watch")) && !parser.isSet(QStringLiteral("mqtt-buffer"))) return true;
        return any ? refuse_option(QStringLiteral("--mqtt-ca and --mqtt-buffer need --mqtt")) : true;
    }
    // Refusing the pair here means that at most one of publish_to and watch holds a value once
    // main() has checked the options.
    if (parser.isSet(QStringLiteral("watch"))) return refuse_option(QStringLiteral("--mqtt and --watch go in different windows: use one"));
    // Filled in locally and copied to *out only at the end, so a refused option leaves *out empty.
    ClientSettings settings;
    if (!broker_option(parser, QStringLiteral("mqtt"), &settings)) return false;
    if (parser.isSet(QStringLiteral("mqtt-buffer"))) {
        bool ok = false;
        // toInt() clears ok for text that is not a whole number, such as 8.5 or 8MB, so these are
        // refused rather than cut down to 8.
        const int megabytes = parser.value(QStringLiteral("mqtt-buffer")).toInt(&ok);
        if (!ok || megabytes < 1 || megabytes > 1024) return refuse_option(QStringLiteral("--mqtt-buffer takes a whole number from 1 to 1024"));
        // Megabytes of 1024 * 1024 bytes: 8 becomes 8388608, and the upper limit of 1024 becomes
        // 1073741824. Without the option, outbox_bytes keeps the default of ClientSettings.
        settings.outbox_bytes = static_cast<std::size_t>(megabytes) * 1024 * 1024;
    }
    *out = settings;
    return true;
}

// --watch and --reader; false (with the reason on stderr) when one is unusable.
bool watching_options(const QCommandLineParser& parser, std::optional<vorin::Services::WatchTarget>* out)
{
    const bool reader = parser.isSet(QStringLiteral("reader"));
    // --reader only narrows a watch, so alone it is an error. Neither option given is fine and
    // leaves *out empty.
    if (!parser.isSet(QStringLiteral("watch"))) return reader ? refuse_option(QStringLiteral("--reader goes with --watch")) : true;
    vorin::Services::WatchTarget target;
    if (!broker_option(parser, QStringLiteral("watch"), &target.broker)) return false;
    target.reader = parser.value(QStringLiteral("reader")).trimmed();
    // The id must come through topic_level() unchanged. An id that would be altered is refused,
    // because the altered one would name other topics than the user typed.
    if (reader && vorin::publishing::topic_level(target.reader) != target.reader)
        return refuse_option(QStringLiteral("--reader takes a reader's id as its topics name it (no +, #, / or control characters)"));
    *out = target;
    return true;
}

// The defaults here are also written out in the help texts of --size, --view and --time-window in
// main(), so change both together.
struct PictureOptions {
    QSize size{1600, 1000};
    vorin::PlotView view = vorin::PlotView::Single;
    double time_window = 0;  // 0: the whole run
};

// --size, --view and --time-window for --export-image; false (the reason on stderr) when one
// is unusable.
bool picture_options(const QCommandLineParser& parser, PictureOptions* out)
{
    const bool any = parser.isSet(QStringLiteral("size")) || parser.isSet(QStringLiteral("view")) || parser.isSet(QStringLiteral("time-window"));
    // Once this passes, --export-image implies --open, which main() relies on when it hands the
    // value of --open to export_run_picture().
    if (parser.isSet(QStringLiteral("export-image")) && !parser.isSet(QStringLiteral("open")))
        return refuse_option(QStringLiteral("--export-image needs --open FILE"));
    if (any && !parser.isSet(QStringLiteral("export-image")))
        return refuse_option(QStringLiteral("--size, --view and --time-window go with --export-image"));
    if (parser.isSet(QStringLiteral("size"))) {
        const QStringList wh = parser.value(QStringLiteral("size")).split(u'x');
        bool w_ok = false, h_ok = false;
        // Exactly two parts are needed. 1600 and 1600x1000x2 both leave h_ok false and are refused
        // below, and 1600x1000 gives w = 1600 and h = 1000.
        const int w = wh.value(0).toInt(&w_ok), h = wh.size() == 2 ? wh.value(1).toInt(&h_ok) : 0;
        if (!w_ok || !h_ok || w < 200 || h < 150 || w > 10000 || h > 10000)
            return refuse_option(QStringLiteral("--size takes WIDTHxHEIGHT in pixels, from 200x150 to 10000x10000"));
        out->size = QSize(w, h);
    }
    if (parser.isSet(QStringLiteral("view"))) {
        const QString view = parser.value(QStringLiteral("view"));
        if (view != QLatin1String("single") && view != QLatin1String("array")) return refuse_option(QStringLiteral("--view takes single or array"));
        out->view = view == QLatin1String("array") ? vorin::PlotView::Array : vorin::PlotView::Single;
    }
    if (parser.isSet(QStringLiteral("time-window"))) {
        bool ok = false;
        const double seconds = parser.value(QStringLiteral("time-window")).toDouble(&ok);
        if (!ok || !(seconds > 0) || seconds > 1e9) return refuse_option(QStringLiteral("--time-window takes a number of seconds above 0"));
        out->time_window = seconds;
    }
    return true;
}

// --open FILE --export-image OUT: the run's picture, without a window on the screen.
int export_run_picture(const QString& path, const QString& image, const PictureOptions& options)
{
    // The run's own files are never written over (followed through links).
    for (const QString& input : {path, vorin::run_description_path(path), vorin::summary_path(path), path + QStringLiteral(".lock")}) {
        if (!vorin::same_file(input, image)) continue;
        std::fprintf(stderr, "vorin-telemetry: cannot write %s: it is %s, a file of the run being opened\n", qPrintable(image), qPrintable(input));
        return 1;
    }
    // The format comes from the name alone and is settled before the viewer exists, so a wrong
    // ending fails without opening the run.
    const std::optional<vorin::ImageFormat> format = vorin::image_format_named(image);
    if (!format) {
        std::fprintf(stderr, "vorin-telemetry: cannot write %s: name it .png, .svg or .pdf (the picture's format)\n", qPrintable(image));
        return 1;
    }
    vorin::RunViewer viewer(path, std::make_shared<vorin::QtPrompter>(), QDir::tempPath());
    // Has to be set before show(): the widgets then get real sizes from their layouts, which the
    // picture needs, while nothing appears on the screen.
    viewer.setAttribute(Qt::WA_DontShowOnScreen);
    viewer.resize(options.size);
    viewer.show();  // laid out, never on the screen
    // Stays 1 until the picture is saved, so an event loop that ends for some other reason is
    // reported as a failure.
    int status = 1;
    // The handler captures this function's locals by reference. That holds because exec() below
    // runs inside this function and they live until it returns.
    QObject::connect(&viewer, &vorin::RunViewer::opened, [&](const QString& error) {
        if (!error.isEmpty()) {
            std::fprintf(stderr, "vorin-telemetry: cannot open %s: %s\n", qPrintable(path), qPrintable(error));
            QApplication::exit(1);
            // exit() only asks the event loop to end and then comes back, so without this return
            // the code below would draw a run that did not open.
            return;
        }
        // A notice does not stop the export: it goes to stderr and the picture is still written.
        if (!viewer.notice().isEmpty()) std::fprintf(stderr, "vorin-telemetry: %s: %s\n", qPrintable(path), qPrintable(viewer.notice()));
        vorin::LivePlot& plot = viewer.plot();
        // The view is switched before shown_plot() is asked for, since the plot to measure and
        // save is the one that this view shows.
        plot._switch_plot_view(options.view);
        // The picture is the plot's: the window grows by what lies around the plot.
        QCustomPlot* shown = plot.shown_plot();
        // Example: with 1600x1000 asked for and a plot of 1500x900 inside a 1600x1000 window, the
        // window grows by 100x100 to 1700x1100, which leaves the plot 1600x1000 if its
        // surroundings keep their size.
        viewer.resize(viewer.size() + (options.size - shown->size()));
        // Layouts normally catch up through the event loop, but the picture is saved within this
        // call. They are therefore activated by hand, from the outside in, because each inner one
        // takes its size from the one around it.
        viewer.layout()->activate();
        if (QLayout* inner = viewer.centralWidget()->layout()) inner->activate();
        if (QLayout* own = plot.layout()) own->activate();
        plot.set_time_window(options.time_window);
        // Draws at once with the final size, view and time window, rather than leaving it to a
        // later turn of the event loop, after the save.
        plot.draw_now();
        const vorin::Outcome saved = vorin::save_plot_image(plot.shown_plot(), image, *format);
        if (!saved) std::fprintf(stderr, "vorin-telemetry: cannot write %s: %s\n", qPrintable(image), qPrintable(saved.reason()));
        status = saved ? 0 : 1;
        QApplication::exit(status);
    });
    QApplication::exec();
    return status;
}

}  // namespace

// Works in two stages: the options are parsed and checked under a text-only application object,
// then one of three graphical paths runs (picture export, run viewer, main window). Bad option
// values end with 2 before any display is needed.
int main(int argc, char** argv)
{
    vorin::configure_memory_reuse();
    QCommandLineParser parser;
    // Declared outside the block below because they are filled in there and used after text_only
    // is gone. An empty optional means the option was not given.
    std::optional<vorin::publishing::ClientSettings> publish_to;
    std::optional<vorin::Services::WatchTarget> watch;
    PictureOptions picture;
    parser.setApplicationDescription(QStringLiteral(
        "Live telemetry of a VORIN reader. Without options it searches Bluetooth LE, then the USB ports.\n"
        "Environment: VORIN_CALIBRATION_URL, VORIN_UPDATE_URL and VORIN_DOWNLOAD_URL replace the\n"
        "calibration service, update check and download page addresses."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption({QStringLiteral("port"),
                      QStringLiteral("Connect to this serial port (for example /dev/ttyUSB0) instead of searching; "
                                     "the reconnect watchdog keeps retrying it."),
                      QStringLiteral("PATH")});
    parser.addOption({QStringLiteral("recover"),
                      QStringLiteral("Write the run kept in this recovery journal as an all-channels CSV file "
                                     "(with --output) and exit, without a window."),
                      QStringLiteral("JOURNAL")});
    parser.addOption({QStringLiteral("output"), QStringLiteral("The CSV file --recover writes."), QStringLiteral("FILE.csv")});
    parser.addOption({QStringLiteral("mqtt"),
                      QStringLiteral("Publish the live run to an MQTT broker: mqtt://[USER@]HOST[:PORT]/PREFIX, or mqtts:// "
                                     "for TLS. The password, if any, comes from VORIN_MQTT_PASSWORD."),
                      QStringLiteral("URL")});
    parser.addOption({QStringLiteral("watch"),
                      QStringLiteral("Watch a reader that another program publishes on this broker, read-only: "
                                     "mqtt://[USER@]HOST[:PORT]/PREFIX or mqtts://. Lists the readers there unless --reader names one."),
                      QStringLiteral("URL")});
    parser.addOption({QStringLiteral("reader"), QStringLiteral("With --watch: the reader's id (as its topics name it)."),
                      QStringLiteral("ID")});
    parser.addOption({QStringLiteral("mqtt-ca"), QStringLiteral("With mqtts://: trust the certificates in this file instead of "
                                                               "the system's."),
                      QStringLiteral("FILE")});
    parser.addOption({QStringLiteral("open"),
                      QStringLiteral("Open a saved run (an all-channels CSV or a recovery journal) read-only, instead of "
                                     "searching for a reader."),
                      QStringLiteral("FILE")});
    parser.addOption({QStringLiteral("export-image"),
                      QStringLiteral("With --open: write the run's picture (PNG, SVG or PDF by the name's ending) and exit, "
                                     "without a window."),
                      QStringLiteral("OUT")});
    parser.addOption({QStringLiteral("size"), QStringLiteral("With --export-image: the picture's size (default 1600x1000)."),
                      QStringLiteral("WxH")});
    parser.addOption({QStringLiteral("view"), QStringLiteral("With --export-image: single (default) or array."), QStringLiteral("VIEW")});
    parser.addOption({QStringLiteral("time-window"),
                      QStringLiteral("With --export-image: only the run's last SECONDS (default: the whole run)."),
                      QStringLiteral("SECONDS")});
    // The range is enforced in publishing_options(). The default named here is only text; the
    // value itself comes from ClientSettings.
    parser.addOption({QStringLiteral("mqtt-buffer"),
                      QStringLiteral("Megabytes of messages kept while the broker cannot be reached (1 to 1024, default 8); "
                                     "beyond that the oldest are dropped and counted."),
                      QStringLiteral("MB")});
    {
        // Options first, without a display: --help, --version and --recover work anywhere.
        QCoreApplication text_only(argc, argv);
        // Set before process(), because --version prints this name and version and exits from
        // there.
        QCoreApplication::setApplicationName(QString::fromLatin1(vorin::APP_NAME));
        QCoreApplication::setApplicationVersion(QString::fromLatin1(vorin::APP_VERSION_LINE));
        parser.process(text_only);  // prints help or version and exits, or exits 1 on an unknown option
        // --output alone also goes this way, so it gets the message that it needs --recover
        // instead of opening a window.
        if (parser.isSet(QStringLiteral("recover")) || parser.isSet(QStringLiteral("output")))
            return recover_without_window(parser);
        // Goes before watching_options(), which does not itself check for --mqtt and --watch
        // together.
        if (!publishing_options(parser, &publish_to)) return 2;
        if (!watching_options(parser, &watch)) return 2;
        if (!picture_options(parser, &picture)) return 2;
    }
    // Qt allows one application object at a time, so this one is created only after the block
    // above has destroyed text_only.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(vorin::APP_NAME));
    QApplication::setApplicationVersion(QString::fromLatin1(vorin::APP_VERSION_LINE));
    // Tested before --open, because an export has both options set and would otherwise open the
    // viewer on the screen.
    if (parser.isSet(QStringLiteral("export-image")))
        return export_run_picture(parser.value(QStringLiteral("open")), parser.value(QStringLiteral("export-image")), picture);
    if (parser.isSet(QStringLiteral("open"))) {
        // On the heap because WA_DeleteOnClose makes the viewer delete itself when closed, which
        // an object on the stack must not do.
        auto* viewer = new vorin::RunViewer(parser.value(QStringLiteral("open")), std::make_shared<vorin::QtPrompter>(), QDir::tempPath());
        viewer->setAttribute(Qt::WA_DeleteOnClose);
        viewer->show();
        return QApplication::exec();
    }
    vorin::Services services;
    if (parser.isSet(QStringLiteral("port"))) services.fixed_port = parser.value(QStringLiteral("port"));
    services.publish_to = publish_to;
    services.watch = watch;
    // The constructor takes Services by value, so all fields are set before this line; later
    // changes to services would not reach the window.
    vorin::MainWindow window(services);
    close_on_termination_signals(window);
    window.show();
    // A zero timer fires once exec() is running, so the offer to recover comes after the window is
    // shown and does not hold up its start. With the window as context, the call is dropped if the
    // window is gone.
    QTimer::singleShot(0, &window, [&window] { window.run_files().offer_recovery(); });
    return QApplication::exec();
}
