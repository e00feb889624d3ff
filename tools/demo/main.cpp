// The real main window against a simulated reader running one of the demo's experiments, and
// a calibration service on 127.0.0.1 that knows its tags. It uses a cache folder of its own,
// so nothing of the user's calibration cache is touched.
#include <cmath>
#include <cstdio>

#include <qcustomplot.h>
#include <QApplication>
#include <QCommandLineParser>
#include <QMouseEvent>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include "analysis/energy_analysis_window.h"
#include "app/channel_sidebar.h"
#include "app/derived_traces_dialog.h"
#include "app/event_log_dialog.h"
#include "app/live_plot.h"
#include "app/main_window.h"
#include "app/mqtt_dialog.h"
#include "app/publishing_control.h"
#include "app/recovery_dialog.h"
#include "app/run_files.h"
#include "app/span_statistics_window.h"
#include "app/tool_windows.h"
#include "common/memory.h"
#include "demo_discovery.h"
#include "plotting/plot_readout.h"
#include "publishing/mqtt_address.h"
#include "run/channel_table.h"
#include "widgets/channel_list_item.h"

namespace {

// Built from the model's own list, so a scenario added there appears in --help without a change
// here.
QString scenario_help()
{
    QString text = QStringLiteral("Experiment to simulate:");
    for (const auto& [name, description] : vorin::SimulatedModel::scenario_names())
        text += QStringLiteral("\n  ") + name + QStringLiteral(" — ") + description;
    return text;
}

// The model the options ask for, or an error text.
std::optional<vorin::SimulatedModel> chosen_model(const QCommandLineParser& parser, QString& error)
{
    const QString name = parser.value(QStringLiteral("scenario"));
    // Looked up first, because the speed below is stored in the model found here. Each failure
    // fills `error` and returns at once, so the text names the first bad option in the order
    // scenario, speed, after.
    auto model = vorin::SimulatedModel::named_scenario(name);
    if (!model) {
        error = QStringLiteral("unknown scenario \"") + name + QStringLiteral("\" (see --help)");
        return std::nullopt;
    }
    bool ok = false;
    const double speed = parser.value(QStringLiteral("speed")).toDouble(&ok);
    if (!ok || !(speed > 0 && speed <= 1000)) {
        error = QStringLiteral("--speed takes a number above 0 and up to 1000");
        return std::nullopt;
    }
    model->speed = speed;
    const double after = parser.value(QStringLiteral("after")).toDouble(&ok);
    // --after does not affect the model; it is checked here so that the timers that read it later
    // can use it without a test of their own. The upper bound also keeps the milliseconds within
    // an int: 86400 s is 86,400,000 ms, against a limit of about 2,147 million.
    if (!ok || !(after >= 0 && after <= 86400)) {
        error = QStringLiteral("--after takes a number of seconds from 0 to 86400");
        return std::nullopt;
    }
    return model;
}

// For the guide's pictures: grabs the window after a while, saves it and quits (exit 1 when the
// file cannot be written).
// Holds the view on seconds A to B of the run, as a user zooming in would.
void hold_view(vorin::MainWindow& window, const QString& range)
{
    // "30,90" gives two parts and holds 30 to 90 s. Text with any other number of parts leaves the
    // view as it is.
    const QStringList ends = range.split(u',');
    if (ends.size() != 2) return;
    // Following ends before the range is set; a plot that still follows the run would move away
    // from the held span as new samples come in.
    window.live_plot().stop_following();
    const QCPRange held(ends[0].toDouble(), ends[1].toDouble());
    // In the array view the range goes to the bottom axis of panel 0. The else branch serves the
    // single view, and also an array view that has no panel yet.
    if (QCPAxisRect* panel = window.live_plot().panel(0); window.live_plot().view() == vorin::PlotView::Array && panel)
        panel->axis(QCPAxis::atBottom)->setRange(held);
    else
        window.live_plot().single_plot()->xAxis->setRange(held);
    window.live_plot().draw_now();
}

// Builds the event as Qt would deliver it, so the plot's ordinary mouse handling does the work.
// sendEvent handles it before returning and does not take ownership, which is why the event can
// live on the stack.
void send_mouse(QWidget* plot, QEvent::Type type, QPoint at, Qt::KeyboardModifiers modifiers)
{
    // Qt keeps two things apart: the button that caused the event, and the buttons down once it
    // has happened. A press is Left and Left, a release is Left and none, a move is none and none.
    // The last makes the move a hover and not a drag.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
    QMouseEvent event(type, at, plot->mapToGlobal(at), button, held, modifiers);
    QCoreApplication::sendEvent(plot, &event);
}

// A measurement between a third and two thirds of the plot's width, and the pointer hovering
// in between: what the readout looks like.
void show_readout(vorin::MainWindow& window)
{
    // The pointer positions are worked out from the first axis rectangle, so a plot without one is
    // left alone.
    QCustomPlot* plot = window.live_plot().shown_plot();
    if (plot->axisRects().isEmpty()) return;
    const QRect area = plot->axisRects().first()->rect();
    const int y = area.top() + area.height() / 2;
    // Two Ctrl-clicks at mid height set the measurement's ends. With the area starting at 60 and
    // 900 wide they fall at x = 360 and x = 660, and the hover below lands between them at 510.
    for (int x : {area.left() + area.width() / 3, area.left() + 2 * area.width() / 3}) {
        send_mouse(plot, QEvent::MouseButtonPress, QPoint(x, y), Qt::ControlModifier);
        send_mouse(plot, QEvent::MouseButtonRelease, QPoint(x, y), Qt::ControlModifier);
    }
    // Sent last and without Ctrl, so it reads as plain hovering and leaves the two measured points
    // alone.
    send_mouse(plot, QEvent::MouseMove, QPoint(area.left() + area.width() / 2, area.top() + area.height() / 3), Qt::NoModifier);
}

// The tracker on, the pointer at two thirds of the plot's width.
void show_tracker(vorin::MainWindow& window)
{
    QCustomPlot* plot = window.live_plot().shown_plot();
    if (plot->axisRects().isEmpty()) return;
    // Switched on before the move is sent, so that the move reaches a tracker that is already on.
    window.live_plot().readout(window.live_plot().view())->set_tracker(true);
    const QRect area = plot->axisRects().first()->rect();
    send_mouse(plot, QEvent::MouseMove, QPoint(area.left() + 2 * area.width() / 3, area.top() + area.height() / 2), Qt::NoModifier);
}

// Hides the wells named in `labels` ("A2,B3") as clicks on their legend entries would.
void hide_wells(vorin::MainWindow& window, const QString& labels)
{
    // Without --hide the text is empty and SkipEmptyParts leaves nothing to loop over, so the
    // caller need not test for it. Labels are trimmed, which lets "A2, B3" work, and must
    // otherwise match the grid label exactly. A label that matches no item is passed over
    // silently.
    for (const QString& label : labels.split(u',', Qt::SkipEmptyParts))
        for (int id : window.run().channels().ids())
            if (const vorin::ChannelListItem* item = window.sidebar().item(id); item && item->grid_label() == label.trimmed())
                window.live_plot().legend_entry_clicked(id, false);
}

// The span statistics of the whole run so far, as a table or (with "plate") the wells coloured by
// their mean.
void show_span_statistics(vorin::MainWindow& window, const QString& view)
{
    // The window is fetched only after this call, since the pointer is used below without a null
    // test.
    window.tool_windows().show_span_statistics(window.live_plot());
    vorin::SpanStatisticsWindow* statistics = window.tool_windows().span_statistics();
    statistics->resize(1100, 560);
    // A start of 0 with the end left empty stands for the whole run so far.
    statistics->set_typed_span(QStringLiteral("0"), QString());
    // Any value other than "plate" stops here and leaves the table showing.
    if (view != QLatin1String("plate")) return;
    // Relies on the plate being the second tab (index 1) of the window's tab widget; reordering
    // the tabs would put another page in the picture.
    statistics->findChild<QTabWidget*>()->setCurrentIndex(1);
    statistics->colour_plate_by(vorin::SpanStatisticsWindow::PlateResult::Mean);
}

// Every well as ΔT to the first block reference, and the rate of the first well's ΔT (on the
// axis at the right); the wells' own lines hidden, so the picture shows what was derived.
void show_derived_traces(vorin::MainWindow& window)
{
    vorin::Run& run = window.run();
    // ΔT needs something to be taken against, so a run without a block reference gets no derived
    // traces and keeps its wells visible.
    const std::optional<int> block = run.channels().first_of(vorin::ChannelKind::BlockReference);
    if (!block) return;
    window.tool_windows().show_derived_traces();
    vorin::DerivedTracesDialog* dialog = window.tool_windows().derived_traces();
    // A copy taken before any trace is added, so the loop that hides the wells at the end cannot
    // reach the new traces.
    const std::vector<int> wells = run.channels().ids_of(vorin::ChannelKind::Well);
    // The dialog is worked as a user would work it: choose() sets the kind, the channels and the
    // reference, and add_traces() acts on that choice. The pair is run twice, once for the
    // differences of all wells and once for the rate of the first.
    dialog->choose(vorin::DerivedTracesDialog::Kind::Difference, wells, {*block});
    dialog->add_traces();
    dialog->choose(vorin::DerivedTracesDialog::Kind::Rate, {wells.front()}, {*block});
    // Must stand between choose() and add_traces() to apply to the rate trace; the differences
    // have been added by then.
    dialog->set_window(10);
    dialog->add_traces();
    dialog->close();
    for (int id : wells) run.channels().set_visible(id, false);
}

// What to do just before the picture: hold a view, hide wells, show the readout or the tracker.
void prepare_picture(vorin::MainWindow& window, const QCommandLineParser& parser)
{
    // The view, colours and hidden wells are settled first and the windows opened after them. The
    // mouse-driven parts come last, because their positions are taken from the plot as it stands
    // at that moment.
    if (const QString zoom = parser.value(QStringLiteral("zoom")); !zoom.isEmpty()) hold_view(window, zoom);
    if (parser.isSet(QStringLiteral("distinct-colours"))) window.use_distinct_colours();
    hide_wells(window, parser.value(QStringLiteral("hide")));
    if (parser.isSet(QStringLiteral("event-log"))) window.tool_windows().show_event_log();
    if (parser.isSet(QStringLiteral("mqtt-dialog"))) window.publishing().show_publishing_dialog();
    if (parser.isSet(QStringLiteral("derived"))) show_derived_traces(window);
    if (parser.isSet(QStringLiteral("span-statistics"))) show_span_statistics(window, parser.value(QStringLiteral("span-statistics")));
    const bool readout = parser.isSet(QStringLiteral("readout")), tracker = parser.isSet(QStringLiteral("tracker"));
    // The 300 ms give the event loop time to lay out and draw the changes above before pointer
    // positions are computed. The two flags are copied into the lambda, as these locals are gone
    // when it runs.
    QTimer::singleShot(300, &window, [&window, readout, tracker] {
        if (readout) show_readout(window);
        if (tracker) show_tracker(window);
    });
}

// The window the picture is of: the recovery offer or the event log when shown, else the
// Energy Analysis window when open, else the main window.
QWidget* pictured_window(vorin::MainWindow& window)
{
    // The cast gives both branches a common type; the conditional operator cannot find one between
    // two unrelated window pointers by itself.
    QWidget* shown = window.tool_windows().energy_window() && window.tool_windows().energy_window()->isVisible()
                         ? static_cast<QWidget*>(window.tool_windows().energy_window())
                         : &window;
    // A visible dialog of one of these four kinds takes precedence over the Energy Analysis
    // window. If several are visible, the last in Qt's list wins, and that order is not something
    // to rely on.
    for (QWidget* top : QApplication::topLevelWidgets())
        if ((qobject_cast<vorin::RecoveryDialog*>(top) || qobject_cast<vorin::EventLogDialog*>(top) ||
             qobject_cast<vorin::MqttDialog*>(top) || qobject_cast<vorin::SpanStatisticsWindow*>(top)) &&
            top->isVisible())
            shown = top;
    return shown;
}

// Arms two timers and returns; the work happens later in main's event loop. For --after 20 the
// preparation runs at 19,300 ms, the readout or tracker at about 19,600 ms and the picture at
// 20,000 ms. Changing the 700 here or the 300 in prepare_picture shifts those gaps.
void take_screenshot_later(vorin::MainWindow& window, const QCommandLineParser& parser)
{
    const QString file = parser.value(QStringLiteral("screenshot"));
    const int after_ms = static_cast<int>(parser.value(QStringLiteral("after")).toDouble() * 1000);
    // The parser is captured by reference, so it has to outlive the event loop; it does, as a
    // local of main declared before exec(). Passing the window as context drops the timer if the
    // window is destroyed first.
    QTimer::singleShot(std::max(0, after_ms - 700), &window, [&window, &parser] { prepare_picture(window, parser); });
    QTimer::singleShot(std::max(0, after_ms), &window, [&window, file] {
        // save() picks the image format from the file name's suffix, so a name without a known
        // suffix fails just as an unwritable folder does.
        const bool saved = pictured_window(window)->grab().save(file);
        if (!saved) std::fprintf(stderr, "vorin-telemetry-demo: cannot write %s\n", qPrintable(file));
        // Ends exec() in main, which returns this value as the program's exit status.
        QCoreApplication::exit(saved ? 0 : 1);
    });
}

}  // namespace

// --mqtt, when given, is a usable broker address.
bool publishing_given(const QCommandLineParser& parser, std::optional<vorin::publishing::ClientSettings>& out, QString& error)
{
    // An absent option is a success that leaves `out` empty, and an empty `out` means the run is
    // not published.
    if (!parser.isSet(QStringLiteral("mqtt"))) return true;
    const auto address = vorin::publishing::parse_mqtt_address(parser.value(QStringLiteral("mqtt")));
    if (!address) {
        error = QStringLiteral("--mqtt: ") + address.reason();
        return false;
    }
    vorin::publishing::ClientSettings settings;
    settings.address = address.value();
    // Read from the environment so that it does not appear among the command line's arguments. An
    // unset variable gives an empty string.
    settings.password = qEnvironmentVariable("VORIN_MQTT_PASSWORD");
    out = settings;
    return true;
}

// --time-window, when given, is a length in seconds above zero.
bool time_window_given(const QCommandLineParser& parser, QString& error)
{
    if (!parser.isSet(QStringLiteral("time-window"))) return true;
    bool number = false;
    const double seconds = parser.value(QStringLiteral("time-window")).toDouble(&number);
    // "inf" parses as a number, so isfinite is needed beside the test for above zero. Only the
    // check is made here; main converts the text again when it applies the window.
    if (number && std::isfinite(seconds) && seconds > 0) return true;
    error = QStringLiteral("--time-window takes a number of seconds above zero, not \"") + parser.value(QStringLiteral("time-window")) +
            QStringLiteral("\"");
    return false;
}

// Runs in two stages: options are read and checked without a display, then the application,
// instrument, calibration service and window are built in that order. Bad options give status 2, a
// calibration service that does not start gives 1, and otherwise the event loop's result is
// returned.
int main(int argc, char** argv)
{
    vorin::configure_memory_reuse();
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("VORIN Telemetry against a simulated reader."));
    parser.addHelpOption();
    parser.addVersionOption();
    // The default has to be a name that named_scenario accepts, or starting without options would
    // end in an error.
    parser.addOption({QStringLiteral("scenario"), scenario_help(), QStringLiteral("NAME"), QStringLiteral("reactions")});
    parser.addOption({QStringLiteral("speed"), QStringLiteral("Run the simulated experiment N times faster (default 1)."),
                      QStringLiteral("N"), QStringLiteral("1")});
    parser.addOption({QStringLiteral("view"), QStringLiteral("Start in this plot view: single or array."), QStringLiteral("VIEW"),
                      QStringLiteral("single")});
    parser.addOption({QStringLiteral("size"), QStringLiteral("Window size, for example 1600x1000."), QStringLiteral("WxH")});
    parser.addOption({QStringLiteral("energy"), QStringLiteral("Also open the Energy Analysis window, live.")});
    parser.addOption({QStringLiteral("screenshot"),
                      QStringLiteral("Save a picture of the window (of the Energy Analysis window with --energy) after "
                                     "--after seconds, then quit."),
                      QStringLiteral("FILE.png")});
    parser.addOption({QStringLiteral("after"), QStringLiteral("Seconds before --screenshot (default 20)."), QStringLiteral("S"),
                      QStringLiteral("20")});
    parser.addOption({QStringLiteral("zoom"), QStringLiteral("Before --screenshot: hold the view on seconds A to B of the run."),
                      QStringLiteral("A,B")});
    parser.addOption({QStringLiteral("recovery"),
                      QStringLiteral("Keep run journals in DIR (not a temporary folder) and offer to recover unsaved runs "
                                     "found there at start-up, as the program does."),
                      QStringLiteral("DIR")});
    parser.addOption({QStringLiteral("readout"), QStringLiteral("Before --screenshot: measure across the plot and hover over it.")});
    parser.addOption({QStringLiteral("time-window"), QStringLiteral("While following, show only the newest SECONDS of the run."),
                      QStringLiteral("SECONDS")});
    parser.addOption({QStringLiteral("clock-time"), QStringLiteral("Label the time axis with the time of day.")});
    parser.addOption({QStringLiteral("hide"), QStringLiteral("Before --screenshot: hide these wells, as legend clicks do."), QStringLiteral("A2,B3")});
    parser.addOption({QStringLiteral("distinct-colours"), QStringLiteral("Before --screenshot: give the wells the distinct colours.")});
    parser.addOption({QStringLiteral("tracker"), QStringLiteral("Before --screenshot: turn the tracker on and hover over the plot.")});
    parser.addOption({QStringLiteral("event-log"), QStringLiteral("Before --screenshot: open the event log (the picture is of it).")});
    parser.addOption({QStringLiteral("mqtt"),
                      QStringLiteral("Publish the simulated run to an MQTT broker: mqtt://[USER@]HOST[:PORT]/PREFIX (mqtts:// for "
                                     "TLS); the password, if any, from VORIN_MQTT_PASSWORD."),
                      QStringLiteral("URL")});
    parser.addOption({QStringLiteral("derived"), QStringLiteral("Before --screenshot: every well as ΔT to the block reference, the first "
                                                                "well's rate of ΔT, the wells' own lines hidden.")});
    parser.addOption({QStringLiteral("span-statistics"),
                      QStringLiteral("Before --screenshot: open Span Statistics over the run so far, as its table or its plate "
                                     "(the picture is of it)."),
                      QStringLiteral("table|plate")});
    parser.addOption({QStringLiteral("mqtt-dialog"), QStringLiteral("Before --screenshot: open Publish to MQTT (the picture is of it).")});
    QString error;
    std::optional<vorin::SimulatedModel> model;
    std::optional<vorin::publishing::ClientSettings> publish_to;
    {
        // Options first, without a display: --help and --version work anywhere.
        QCoreApplication text_only(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("vorin-telemetry-demo"));
        QCoreApplication::setApplicationVersion(QString::fromLatin1(vorin::APP_VERSION_LINE));
        // process() exits by itself for --help, --version and unknown options, so nothing below
        // runs then. It needs an application object, and Qt allows one at a time: the enclosing
        // block destroys text_only before the QApplication is made.
        parser.process(text_only);
        model = chosen_model(parser, error);
        // Resetting the model folds the later checks into the single test below. Each check runs
        // only while the model still stands, so `error` keeps the text of the first failure.
        if (model && !time_window_given(parser, error)) model.reset();
        if (model && !publishing_given(parser, publish_to, error)) model.reset();
    }
    if (!model) {
        std::fprintf(stderr, "vorin-telemetry-demo: %s\n", qPrintable(error));
        return 2;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VORIN Telemetry Demo"));
    QApplication::setApplicationVersion(QString::fromLatin1(vorin::APP_VERSION_LINE));
    // One instrument is shared by the discovery and the calibration service, so the tags the
    // simulated reader reports are the ones the service can look up.
    auto instrument = std::make_shared<vorin::InstrumentHandle>(*model);
    vorin::LocalHttpServer calibrations(vorin::calibration_service(instrument));
    if (!calibrations.start()) {
        qCritical("Could not start the demo calibration service on 127.0.0.1: %s", qPrintable(calibrations.errorString()));
        return 1;
    }
    // Removed with its contents when it goes out of scope. It is declared before the window, and
    // locals are destroyed in reverse order, so the folder outlives the window that uses it.
    QTemporaryDir cache;
    vorin::Services services = vorin::local_services(cache.path(), std::make_shared<vorin::DemoDiscovery>(instrument), std::make_shared<vorin::QtPrompter>());
    // Asked for only after start() has succeeded, when the server is listening.
    services.calibration_url = calibrations.url(QStringLiteral("/getThermometerCalibration"));
    const QString kept_journals = parser.value(QStringLiteral("recovery"));
    // Replaces only the journal folder; the calibration cache stays in the temporary one.
    if (!kept_journals.isEmpty()) services.recovery_folder = kept_journals;
    services.publish_to = publish_to;
    vorin::MainWindow window(services);
    window.setWindowTitle(window.windowTitle() + QStringLiteral(" — Demo (simulated reader)"));
    // "1600x1000" gives two positive numbers and resizes the window. Anything else, an absent
    // option included, keeps the default size without a message.
    const QStringList size = parser.value(QStringLiteral("size")).split(u'x');
    if (size.size() == 2 && size[0].toInt() > 0 && size[1].toInt() > 0) window.resize(size[0].toInt(), size[1].toInt());
    window.show();
    if (parser.value(QStringLiteral("view")) == u"array") window.live_plot()._switch_plot_view(vorin::PlotView::Array);
    // A zero timer fires once exec() is running. Called directly, an offer that waits for an
    // answer would hold up the lines below, the arming of the screenshot timer among them.
    if (!kept_journals.isEmpty()) QTimer::singleShot(0, &window, [&window] { window.run_files().offer_recovery(); });
    if (parser.isSet(QStringLiteral("time-window"))) window.live_plot().set_time_window(parser.value(QStringLiteral("time-window")).toDouble());
    if (parser.isSet(QStringLiteral("clock-time"))) window.live_plot().set_time_axis(vorin::TimeAxis::Clock);
    if (parser.isSet(QStringLiteral("energy"))) {
        // Opened once data has come in (half of --after), as a user would: its intervals start from the data.
        const int delay_ms = static_cast<int>(parser.value(QStringLiteral("after")).toDouble() * 500);
        QTimer::singleShot(std::max(0, delay_ms), &window, [&window] {
            // Has to come before energy_window() is used, as the next line follows that pointer
            // without a test.
            window.tool_windows()._open_energy_analysis();
            window.tool_windows().energy_window()->_set_live_mode(true);
        });
    }
    if (parser.isSet(QStringLiteral("screenshot"))) take_screenshot_later(window, parser);
    return QApplication::exec();
}
