/*
 * Drives the main window's actions with Qt Test and checks what a user, a reader and the disk
 * would see. A test opens a window on a rig, then clicks widgets, calls action methods, delivers a
 * configuration by hand or feeds samples at chosen times. It compares the outcome with the
 * recorded prompts, the status bar texts, the commands that reached the simulated instrument, the
 * plot and the written files. Commands, saves and folder scans finish asynchronously, so their
 * results are awaited with QTRY or a signal spy, while direct effects are checked at once. The rig
 * and its window are local to the test function, so tests do not depend on one another's state.
 */
#include <QProgressBar>
#include <QtTest>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <QDoubleSpinBox>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QMenu>

#include "recording/run_description.h"
#include <qcustomplot.h>

#include "app/channel_actions.h"
#include "app/device_messages.h"
#include "app/event_log.h"
#include "app/reader_tools.h"
#include "app/recovery_dialog.h"
#include "common/scheduler.h"
#include "plotting/readable_colour.h"
#include "recording/journal_reader.h"
#include "recording/run_journal.h"
#include "support/widget_parts.h"
#include "support/window_rig.h"
#include "widgets/collapsible_section.h"
#include "widgets/reader_map_widget.h"

using namespace vorin;
using namespace vorin::testing;

namespace {

// A window on a simulated 4-well reader (in-process), its clock under the test's control.
struct ActionRig : WindowRig {
    // Shared by the rig, the calibration service and, when connected, the discovery. A command the
    // window sends over its link therefore shows up in commands().
    std::shared_ptr<InstrumentHandle> instrument;

    // With connect false the discovery is given no Bluetooth instrument. Such a test passes its
    // own JSON to on_config_received() and feeds sample(), so it needs no link and no real time.
    explicit ActionRig(SimulatedModel model = SimulatedModel::vorin4_infrared(), bool connect = true,
                       std::shared_ptr<RecordingPrompter> given_prompter = nullptr, std::shared_ptr<Scheduler> delays = nullptr)
        : WindowRig(2000.0), instrument(std::make_shared<InstrumentHandle>(std::move(model)))
    {
        // A given prompter or scheduler replaces the rig's own before open(), as does the server
        // start, so the window finds them in place from its first step.
        if (given_prompter) prompter = std::move(given_prompter);
        if (delays) scheduler = std::move(delays);
        server.set_handler(tag_service(instrument));
        server.start();
        if (connect) discovery->set_ble(instrument);
        open();
        // Lets the search, the connection and the reader's configuration finish, so the test body
        // starts on a configured run.
        if (connect) QTRY_VERIFY_WITH_TIMEOUT(window->run().reader().configured, 5000);
        // A reader with a peltier is sent "settemp -1" around connecting. Waiting for it here
        // keeps it out of the commands a test counts from its own baseline.
        if (connect) QTRY_VERIFY(commands().contains("settemp -1") || !window->run().reader().has_peltier);
    }
    QStringList commands() { return instrument->with([](SimulatedInstrument& i) { return i.commands_received(); }); }
    // With n taken as commands().size() before an action, this gives just what arrived since. It
    // is empty while nothing new has come.
    QStringList commands_after(int n) { return commands().mid(n); }
    // Samples at chosen times, straight into the window.
    void sample(int channel, double at_seconds, double celsius, const QString& tag = "IR_AVG")
    {
        // 2000 is also the clock value given to WindowRig, so at_seconds counts from there. Run
        // time starts at the first sample instead: a first sample at 12.5 is stored as time 0.
        clock->set(2000.0 + at_seconds);
        // Goes past the reader and the link, so the values and their times are exactly the test's.
        // Ids 0 to 3 are wells here, and 100 and up are block references.
        window->process_data(channel, 0, celsius, tag);
    }
};

}  // namespace

// Qt Test finds the tests through the private slots, so a new test must be declared here as well
// as defined. The class stands in a .cpp file, which is why the generated .moc is included at the
// end.
class TestActions : public QObject {
    Q_OBJECT
private slots:
    void led_commands_follow_the_sliders();
    void blink_runs_four_steps_and_stops_with_the_link();
    void thermostat_and_debug_tools_send_exact_commands();
    void nothing_is_sent_without_a_link();
    void clearing_asks_only_after_a_minute();
    void clear_all_starts_a_new_run();
    void annotations_are_drawn_and_listed();
    void zero_to_and_rename();
    void pause_drops_samples();
    void saving_all_channels_and_one_channel();
    void a_save_describes_the_run_beside_it();
    void the_block_prompt_waits_for_the_recovery_offer();
    void save_all_runs_beside_the_live_run_and_can_be_cancelled();
    void board_temperature_channels_come_and_go();
    void device_errors_open_one_box_at_a_time();
    void the_recovery_offer_never_blocks_the_window();
    void a_reconnection_keeps_names_and_hidden_wells();
    void a_pause_breaks_the_line();
};

void TestActions::led_commands_follow_the_sliders()
{
    ActionRig rig(SimulatedModel::vorin4_photodiode());
    MainWindow& w = *rig.window;
    // The commands sent while connecting are already in the list, so the tests compare only from
    // this count on.
    const int before = rig.commands().size();
    std::unique_ptr<QMenu> menu(w.sidebar().item(1)->build_context_menu());
    auto* slider = menu->findChild<QSlider*>();
    // Three quick moves must give three commands: slider steps are neither merged nor dropped.
    for (int v : {21, 22, 23}) slider->setValue(v);
    std::unique_ptr<QMenu> led(part<ReaderMapWidget>(w, "reader_map")->build_led_menu());
    led->findChild<QSlider*>()->setValue(60);
    // The exact list also shows that setting all LEDs sends one "allled 60" and no separate "led"
    // command for the wells.
    QTRY_COMPARE(rig.commands_after(before), (QStringList{"led 1 21", "led 1 22", "led 1 23", "allled 60"}));
    QVERIFY(rig.status.texts.contains("Set all LEDs to 60%"));  // the reader's own replies may follow it
    // Well 1 stood at 23 from its own slider, and the common level must replace that too. Channels
    // without a sidebar item are passed over.
    for (int id : w.run().channels().ids())
        if (w.sidebar().item(id)) QCOMPARE(w.sidebar().item(id)->led_level(), 60);
    QCOMPARE(part<ReaderMapWidget>(w, "reader_map")->led_level(), 60);
}

void TestActions::blink_runs_four_steps_and_stops_with_the_link()
{
    ActionRig rig(SimulatedModel::vorin4_photodiode());
    MainWindow& w = *rig.window;
    // The blink has to end on the level the well had before. 35 differs from the blink's own 0 and
    // 100, so the last command shows that it was restored.
    w.run().set_led_level(2, 35);
    const int before = rig.commands().size();
    QElapsedTimer t;
    t.start();
    w.actions().on_channel_blink(2);
    w.actions().on_channel_blink(2);  // already blinking: ignored
    // Off, full, off, then back to 35. Had the second call started a blink of its own, further
    // "led 2" commands would be in the list.
    QTRY_COMPARE_WITH_TIMEOUT(rig.commands_after(before), (QStringList{"led 2 0", "led 2 100", "led 2 0", "led 2 35"}), 4000);
    // Four steps have three pauses between them, so this lower bound fails if the commands go out
    // in one burst.
    QVERIFY(t.elapsed() >= 1400);
    QVERIFY(!w.actions().blinking(2));
    // A lost link ends the blink at its next step: nothing after the first command goes out.
    const int second = rig.commands().size();
    w.actions().on_channel_blink(3);
    QVERIFY(w.actions().blinking(3));
    // Stopped straight after the blink began, so the next step finds no link.
    w.connection().link()->stop();
    QTRY_VERIFY(!w.actions().blinking(3));
    // Zero or one: the first command may or may not have reached the instrument before the link
    // stopped.
    QVERIFY(rig.commands_after(second).size() <= 1);
    QVERIFY(!rig.commands_after(second).contains("led 3 100"));
}

// Sets the thermostat's target as the reader map's menu does.
void choose_target(MainWindow& w, double target)
{
    // The menu is destroyed on return, so the change must take effect within setValue(). A spin
    // box signals only a real change, so the target has to differ from the one it shows.
    std::unique_ptr<QMenu> menu(part<ReaderMapWidget>(w, "reader_map")->build_thermo_menu());
    menu->findChild<QDoubleSpinBox*>("target_spinbox")->setValue(target);
}

void TestActions::thermostat_and_debug_tools_send_exact_commands()
{
    ActionRig rig(SimulatedModel::vorin4_photodiode());
    MainWindow& w = *rig.window;
    const int before = rig.commands().size();
    // Sets the target to a known 25.0 and leaves the on/off state as it is, so that switching on
    // must send "settemp 25.0".
    part<ReaderMapWidget>(w, "reader_map")->set_temp_state(part<ReaderMapWidget>(w, "reader_map")->thermostat_on(), 25.0);
    w.actions().on_target_temp_enable_changed(true);
    w.actions().on_target_temp_enable_changed(false);
    // The thermostat is off by now, yet a new target is still sent as "settemp 26.5". The next
    // check shows that choosing a target does not mark the thermostat as on.
    choose_target(w, 26.5);
    QVERIFY(!part<ReaderMapWidget>(w, "reader_map")->thermostat_on());
    part<QAction>(w, "temp_debug_action")->trigger();
    // A QPointer turns null if the dialog is destroyed, so it can be compared after the dialog is
    // closed without dangling.
    QPointer<QDialog> panel = w.reader_tools().temp_debug_dialog();
    QVERIFY(panel && panel->isVisible());
    // The unnamed boxes are found by their place among the dialog's children: the first double box
    // goes with temp_min, the second integer box with pwm_max. Adding a box before them in the
    // panel shifts these indexes.
    panel->findChildren<QDoubleSpinBox*>()[0]->setValue(12.5);
    panel->findChild<QPushButton*>("temp_min")->click();
    panel->findChildren<QSpinBox*>()[1]->setValue(200);
    panel->findChild<QPushButton*>("pwm_max")->click();
    // Setting the duty sends nothing by itself. "settempctrl -100" follows when Send is clicked
    // below.
    panel->findChild<QSpinBox*>("duty")->setValue(-100);
    // The buttons are clicked in the order the dialog holds them, and the expected list needs Send
    // before Start Autotune.
    for (QPushButton* b : panel->findChildren<QPushButton*>())
        if (b->text() == "Send" || b->text() == "Start Autotune") b->click();
    part<QAction>(w, "ir_sensor_action")->trigger();  // on
    part<QAction>(w, "ir_sensor_action")->trigger();  // off
    // Nine actions, nine commands, in order. Opening the panel and typing in its boxes add none,
    // since only a click on a button sends the value.
    QTRY_COMPARE(rig.commands_after(before),
                 (QStringList{"settemp 25.0", "settemp -1", "settemp 26.5", "setconfig temp_min 12.5", "setconfig pwm_max 200",
                              "settempctrl -100", "autotune", "irsensortmp 1", "irsensortmp -1"}));
    QVERIFY(rig.status.texts.contains("Sent: autotune"));
    QVERIFY(rig.status.texts.contains("Temperature control enabled: target 25.0°C"));
    part<QAction>(w, "temp_debug_action")->trigger();  // open: only raised
    QCOMPARE(w.reader_tools().temp_debug_dialog(), panel.data());
    for (QPushButton* b : panel->findChildren<QPushButton*>())
        if (b->text() == "Close") b->click();
    // Lets events queued by the close run before the panel is asked for again.
    QCoreApplication::processEvents();
    part<QAction>(w, "temp_debug_action")->trigger();
    // After a close the action has to bring up a new dialog. If the old one is already destroyed,
    // panel is null and this checks that there is a dialog at all.
    QVERIFY(w.reader_tools().temp_debug_dialog() != panel.data());
}

void TestActions::nothing_is_sent_without_a_link()
{
    // Time moves only through advance(), so the delayed temperature prompt opens exactly when the
    // test says.
    auto delays = std::make_shared<ManualScheduler>();
    ActionRig rig(SimulatedModel::vorin4_photodiode(), false, nullptr, delays);
    MainWindow& w = *rig.window;
    // The limits 25 and 45 come back in the text of the prompt further down.
    const Json with_thermostat{{"device_id", "X"}, {"peltier", {{"temp_min", 25}, {"temp_max", 45}}}};
    rig.prompter->block_answer = std::nullopt;
    w.on_config_received(with_thermostat);
    // Drops what the configuration itself reported, so the check for an empty list covers just the
    // actions that follow.
    rig.status.texts.clear();
    w.actions().on_global_led_changed(50);
    w.actions().on_channel_led_changed(0, 50);
    w.actions().on_channel_blink(0);
    w.actions().on_target_temp_enable_changed(true);
    // Nothing can be sent, but the target is kept: the prompt below opens with 30 as its value.
    choose_target(w, 30.0);
    part<QAction>(w, "ir_sensor_action")->trigger();
    QVERIFY(rig.status.texts.isEmpty());
    // Still 20 and not the requested 50. The sidebar must not show a level the reader never
    // received.
    QCOMPARE(w.sidebar().item(0)->led_level(), 20);
    part<QAction>(w, "temp_debug_action")->trigger();
    for (QPushButton* b : w.reader_tools().temp_debug_dialog()->findChildren<QPushButton*>())
        if (b->text() == "Start Autotune") b->click();
    // Autotune is the one action here that tells the user about the missing link. The others above
    // stayed silent.
    QCOMPARE(rig.status.texts, QStringList{"No device connected"});
    // The block prompt without a link still keeps the target locally.
    rig.prompter->block_answer = 25.0;
    const int delay = Timing{}.block_prompt_delay_ms;
    delays->advance(delay);  // the prompt the configuration asked for
    // 25 and 45 are the configuration's limits, and 30 is the target chosen without a link.
    QCOMPARE(rig.prompter->messages.last(), QStringLiteral("Set Experiment Temperature|25..45 at 30"));
    QVERIFY(part<ReaderMapWidget>(w, "reader_map")->thermostat_on());
    QCOMPARE(part<ReaderMapWidget>(w, "reader_map")->thermostat_target(), 25.0);
    QCOMPARE(rig.status.texts.last(), QStringLiteral("Block temperature set to 25.0°C"));
    // The answer switched the thermostat on and set its target in the window, yet nothing reached
    // the instrument.
    QVERIFY(rig.commands().isEmpty());
    // A configuration arriving while the prompt is open (a dropped link) opens no second one.
    int open_prompts = 0, most_open = 0;
    // Runs inside block_temperature(), that is, while the prompt counts as open. Two
    // configurations arrive and the delay passes, so a second prompt would nest here and raise
    // most_open to 2.
    rig.prompter->on_block_prompt = [&] {
        most_open = std::max(most_open, ++open_prompts);
        w.on_config_received(with_thermostat);
        w.on_config_received(with_thermostat);
        delays->advance(delay);
        --open_prompts;
    };
    w.on_config_received(with_thermostat);
    delays->advance(delay);
    QCOMPARE(most_open, 1);
    // The configurations that came during the prompt must not leave a delayed prompt behind
    // either.
    QCOMPARE(delays->pending(), 0);
    // Removed so that the next prompt does not deliver configurations again.
    rig.prompter->on_block_prompt = nullptr;
    w.on_config_received(with_thermostat);  // and a later configuration prompts again
    delays->advance(delay);
    // Two prompts carry "at 25": the one that was open during the nested configurations and this
    // last one. The very first showed 30, and its answer of 25.0 became the next value.
    QCOMPARE(rig.prompter->messages.count("Set Experiment Temperature|25..45 at 25"), 2);
}

void TestActions::clearing_asks_only_after_a_minute()
{
    ActionRig rig(SimulatedModel::vorin4_infrared(), false);
    MainWindow& w = *rig.window;
    // Sets up the four wells without a connection. With has_peltier false the configuration asks
    // for no block temperature, so the recorded messages come from clearing alone.
    w.on_config_received(Json{{"device_id", "X"}, {"reader_type", "mlx_ir"}, {"has_peltier", false}});
    rig.sample(0, 0.0, 25.0);
    // Exactly 60 seconds is the edge case: channel 0 is cleared without a question, while channel
    // 1 with 61 seconds is asked about.
    rig.sample(0, 60.0, 25.0);
    rig.sample(1, 0.0, 25.0);
    rig.sample(1, 61.0, 25.0);
    w.actions().clear_channel_data(0);
    QVERIFY(rig.prompter->messages.isEmpty());
    QVERIFY(w.run().channel(0)->logged_data().empty());
    QCOMPARE(rig.status.texts.last(), QStringLiteral("Channel 0 data cleared."));
    // No answer is queued, and the recording prompter then returns No.
    w.actions().clear_channel_data(1);  // answered No
    // 61 s / 60 is 1.017, shown as 1.0 minutes.
    QCOMPARE(rig.prompter->messages, QStringList{"Clear Channel Data|Channel 1 has 1.0 minutes of data.\n\nAre you sure you want to clear it?"});
    QCOMPARE(w.run().channel(1)->logged_data().size(), std::size_t(2));
    QCOMPARE(rig.prompter->question_defaults, QStringList{"Clear Channel Data|reject"});  // Return means No
    // Good for one question only, since the prompter takes each answer off the list.
    rig.prompter->question_answers = {true};
    w.actions().clear_channel_data(1);
    QVERIFY(w.run().channel(1)->logged_data().empty());
    // Clearing also resets what the sidebar shows: the status goes back and the badge loses its
    // last reading.
    QCOMPARE(w.sidebar().item(1)->status(), ChannelStatus::NotCalibrated);
    QCOMPARE(part<TemperatureBadge>(*w.sidebar().item(1), "temp_badge")->text(), QStringLiteral("--°C"));
}

void TestActions::clear_all_starts_a_new_run()
{
    ActionRig rig(SimulatedModel::vorin4_infrared(), false);
    MainWindow& w = *rig.window;
    w.on_config_received(Json{{"device_id", "X"}, {"reader_type", "mlx_ir"}, {"has_peltier", false}});
    rig.sample(0, 0.0, 25.0);
    rig.sample(100, 30.0, 24.0, "BLOCKREF0");
    // Channel 0 now spans 90 seconds while the block reference has a single sample. One long
    // channel is enough to bring up the question for all.
    rig.sample(0, 90.0, 26.0);
    w.live_plot().draw_now();
    QVERIFY(part<ReaderMapWidget>(w, "reader_map")->cell(0)->temperature().has_value());
    // Refused, so both samples of channel 0 must still be there.
    w.actions().clear_all_data();  // No
    QCOMPARE(rig.prompter->messages.size(), 1);
    QVERIFY(rig.prompter->messages[0].startsWith("Clear All Data|Some channels have more than 1 minute of data."));
    QCOMPARE(w.run().channel(0)->logged_data().size(), std::size_t(2));
    rig.prompter->question_answers = {true};
    w.actions().clear_all_data();
    QCOMPARE(rig.prompter->messages.size(), 2);
    QVERIFY(w.run().channel(0)->logged_data().empty() && w.run().channel(100)->logged_data().empty());
    // -1 stands for a run that has not started. The next sample sets the start again.
    QCOMPARE(w.run().global_start_time(), -1.0);
    QVERIFY(!part<ReaderMapWidget>(w, "reader_map")->cell(0)->temperature().has_value());
    QCOMPARE(part<CollapsibleSection>(w, "active_section")->count_text(), QStringLiteral("0"));
    QCOMPARE(rig.status.texts.last(), QStringLiteral("All channel data cleared."));
    rig.sample(0, 500.0, 25.0);  // the next sample starts a new run at time 0
    // The clock stands at 500 s after the first run began, but the time stored is 0, because the
    // start time was reset with the data.
    QCOMPARE(w.run().channel(0)->time_data().back(), 0.0);
}

void TestActions::annotations_are_drawn_and_listed()
{
    ActionRig rig(SimulatedModel::vorin4_infrared(), false);
    MainWindow& w = *rig.window;
    w.on_config_received(Json{{"device_id", "X"}, {"reader_type", "mlx_ir"}, {"has_peltier", false}});
    part<QLineEdit>(*w.sidebar().item(2), "annotation_input")->setText("too early");
    // A note is kept on a sample, so without samples there is nothing to hold it. The input is
    // emptied all the same.
    w.actions().add_channel_annotation(2);
    QCOMPARE(rig.status.texts.last(), QStringLiteral("Ch 2: No data points to annotate."));
    QVERIFY(part<QLineEdit>(*w.sidebar().item(2), "annotation_input")->text().isEmpty());
    rig.sample(2, 0.0, 24.0);
    rig.sample(2, 12.5, 25.5);
    // Both notes go on the newest sample, at 12.5 s and 25.5 °C, and neither may replace the other
    // on the plot.
    for (const char* note : {"start", "heat on"}) {
        part<QLineEdit>(*w.sidebar().item(2), "annotation_input")->setText(note);
        part<QPushButton>(*w.sidebar().item(2), "annotate_button")->click();
    }
    QCOMPARE(w.live_plot().single_plot()->itemCount(), 4);  // a dashed line and a note each
    // The items are added as line, text, line, text, so index 3 is the text of the second note.
    auto* text = qobject_cast<QCPItemText*>(w.live_plot().single_plot()->item(3));
    QVERIFY(text);
    QCOMPARE(text->text(), QStringLiteral("heat on"));
    QCOMPARE(text->position->coords(), QPointF(12.5, 25.5));
    // The well's light green, darkened just enough to read on the note's white box.
    QVERIFY(std::abs(text->color().hslHue() - QColor("#7CB342").hslHue()) <= 2);
    QVERIFY(contrast_ratio(text->color(), Qt::white) >= 3.0 && contrast_ratio(QColor("#7CB342"), Qt::white) < 3.0);
    QVERIFY(text->brush().color().alpha() > 200 && text->pen().color() == QColor("#7CB342"));  // readable over traces
    // At the live edge the note's box opens to the left of its point, inside the plot area.
    w.resize(1200, 800);
    // Pixel positions mean something only once the window has its size and is laid out, hence the
    // show, the wait for exposure and the replot before measuring.
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.live_plot().draw_now();
    w.live_plot().single_plot()->replot();
    const QRect area = w.live_plot().single_plot()->axisRect()->rect();
    QVERIFY(text->position->pixelPosition().x() > area.right() - 60);  // the newest point, at the edge
    // Right alignment puts the box's right edge at the point, so the text runs back over the plot
    // instead of out of it.
    QVERIFY(text->positionAlignment() & Qt::AlignRight);
    const QPointF left = text->topLeft->pixelPosition(), right = text->bottomRight->pixelPosition();
    // QRect::right() and bottom() are one less than the real edge (left + width - 1), so one pixel
    // is allowed there.
    QVERIFY2(left.x() >= area.left() && right.x() <= area.right() + 1 && left.y() >= area.top() && right.y() <= area.bottom() + 1,
             qPrintable(QStringLiteral("%1,%2 %3,%4").arg(left.x()).arg(left.y()).arg(right.x()).arg(right.y())));
    // Moving the box may change its alignment but not the data point it belongs to.
    QCOMPARE(text->position->coords(), QPointF(12.5, 25.5));  // the anchor stays
    QCOMPARE(part<QLabel>(*w.sidebar().item(2), "annotations_label")->text(), QStringLiteral("[12.5s] start\n[12.5s] heat on"));
    QCOMPARE(w.run().channel(2)->logged_data().annotation(1), QStringLiteral("heat on"));
    QCOMPARE(rig.status.texts.last(), QStringLiteral("Ch 2: Added annotation 'heat on'"));
    w.actions().clear_channel_data(2);
    // Both lines and both texts go with the channel's data, or notes would hang over an empty
    // plot.
    QCOMPARE(w.live_plot().single_plot()->itemCount(), 0);
}

void TestActions::zero_to_and_rename()
{
    ActionRig rig(SimulatedModel::vorin4_infrared(), false);
    MainWindow& w = *rig.window;
    w.on_config_received(Json{{"device_id", "X"}, {"reader_type", "mlx_ir"}, {"has_peltier", false}});
    // 21 steady samples a second apart on wells 1 and 3 and on a block reference. Constant values
    // make the offsets exact: 24.25 - 24.0 = +0.250 and 22.8 - 24.0 = -1.200.
    for (int t = 0; t <= 20; ++t) {
        rig.sample(1, t, 24.0);
        rig.sample(101, t, 24.25, "BLOCKREF1");
        rig.sample(3, t, 22.8);
    }
    // The well's menu offers the block reference and the other active well.
    std::unique_ptr<QMenu> menu(w.sidebar().item(1)->build_context_menu());
    QMenu* zero = entry(*menu, "Zero to...")->menu();
    QStringList targets;
    for (const QAction* target : zero->actions())
        if (!target->isSeparator()) targets << target->text();
    // The well itself is not offered, nor are A1 and B1, which have no samples to zero to.
    QCOMPARE(targets, (QStringList{"BlockRef01", "B2"}));
    entry(*zero, "BlockRef01")->trigger();
    QCOMPARE(rig.status.texts.last(), QStringLiteral("Ch 1: Zeroed to BlockRef01 (offset: +0.250°C)"));
    entry(*zero, "B2")->trigger();
    QCOMPARE(rig.status.texts.last(), QStringLiteral("Ch 1: Zeroed to Ch 3 (offset: -1.200°C)"));
    // The second zeroing replaces the first. If offsets were added up, this would be -0.95.
    QCOMPARE(w.run().channel(1)->zero_offset(), 22.8 - 24.0);
    // Each zeroing is kept where the data is: on the newest sample (so in the file, the journal
    // and the description's notes) and as a mark on the plot.
    const ChannelLog& log = w.run().channel(1)->logged_data();
    // Both zeroings fall on the same newest sample, so their texts are joined with "; " instead of
    // the later one overwriting the earlier.
    QCOMPARE(log.annotation(log.size() - 1), QStringLiteral("Zeroed to BlockRef01 (offset: +0.250°C); Zeroed to B2 (offset: -1.200°C)"));
    QCOMPARE(w.live_plot().single_plot()->itemCount(), 4);  // a line and a label each
    RunDescription d;
    describe_logs(d, {w.run().channel(1)});
    // One note, not two, because notes are listed by sample and both texts share one. The plot
    // still draws a mark for each.
    QCOMPARE(d.notes.size(), std::size_t(1));
    QVERIFY(d.notes[0].text.contains("Zeroed to B2"));
    part<QLineEdit>(*w.sidebar().item(3), "name_input")->setText("Sample 1");
    // setText() does not emit editingFinished, so the end of the edit has to be signalled by hand.
    emit part<QLineEdit>(*w.sidebar().item(3), "name_input")->editingFinished();
    QCOMPARE(w.run().channel(3)->get_display_name(), QStringLiteral("Sample 1"));
    // Channels stay in id order and the renamed well keeps its place. Wells without samples are
    // listed too.
    QCOMPARE(w.live_plot().legend_names(), (QStringList{"A1", "A2", "B1", "Sample 1", "BlockRef01"}));
    QVERIFY(w.live_plot().single_plot()->legend->visible());
}

void TestActions::pause_drops_samples()
{
    ActionRig rig(SimulatedModel::vorin4_infrared(), false);
    MainWindow& w = *rig.window;
    w.on_config_received(Json{{"device_id", "X"}, {"reader_type", "mlx_ir"}, {"has_peltier", false}});
    part<QPushButton>(w, "pause_button")->click();
    QCOMPARE(part<QPushButton>(w, "pause_button")->text(), QStringLiteral("▶  Resume"));
    QCOMPARE(rig.status.texts.last(), QStringLiteral("Data collection paused"));
    rig.sample(0, 1.0, 25.0);
    // A sample that comes during a pause is dropped, not held back: after resuming, the channel
    // has one sample, not two.
    QVERIFY(w.run().channel(0)->logged_data().empty());
    part<QPushButton>(w, "pause_button")->click();
    QCOMPARE(part<QPushButton>(w, "pause_button")->toolTip(), QStringLiteral("Pause data collection"));
    rig.sample(0, 2.0, 25.0);
    QCOMPARE(w.run().channel(0)->logged_data().size(), std::size_t(1));
}

void TestActions::saving_all_channels_and_one_channel()
{
    ActionRig rig(SimulatedModel::vorin4_infrared(), false);
    MainWindow& w = *rig.window;
    w.on_config_received(Json{{"device_id", "X"}, {"reader_type", "mlx_ir"}, {"has_peltier", false}});
    // With no answer queued the prompter returns an empty path, which stands for a cancelled
    // dialog.
    part<QPushButton>(w, "save_button")->click();  // cancelled: nothing
    QCOMPARE(rig.prompter->messages, QStringList{"save|Save All Channels Data"});
    QVERIFY(rig.status.texts.filter("save", Qt::CaseInsensitive).isEmpty());
    rig.prompter->save_answers = {rig.dir.filePath("none.csv")};
    // Here the file is chosen first and the lack of data found afterwards. No empty file may be
    // left at the chosen path.
    w.saving().save_all_channels_to_folder();
    QCOMPARE(rig.status.texts.last(), QStringLiteral("No data to save."));
    QVERIFY(!QFile::exists(rig.dir.filePath("none.csv")));
    // A single channel is checked before the dialog, so the number of prompts stays at two.
    w.saving().save_channel_data_dialog(3);
    QCOMPARE(rig.status.texts.last(), QStringLiteral("Ch 3: No data to save."));
    QCOMPARE(rig.prompter->messages.size(), 2);  // no dialog for an empty channel
    rig.sample(0, 12.5, 25.0);
    rig.sample(100, 12.5, 21.0, "BLOCKREF0");
    const QString all = rig.dir.filePath("all.csv");
    // Used up in order by the next three saves: all channels, all channels again to a failing
    // target, then one channel.
    rig.prompter->save_answers = {all, "/dev/full", rig.dir.filePath("one.csv")};
    w.saving().save_all_channels_to_folder();
    // Written on a worker, so the result is awaited before the file is read.
    QTRY_COMPARE(rig.status.texts.last(), QStringLiteral("Saved data from 2 channel(s) to ") + all);
    QFile file(all);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The clock stood at 12.5 s, but the first sample starts the run, so its time is 0. The well's
    // first sample carries its tag as an annotation, and the block reference's does not. Lines end
    // in CRLF.
    QCOMPARE(file.readAll(), QByteArray("A1_Timestamp (s),A1_Temp (C),A1_Annotations,BlockRef00_Timestamp (s),"
                                        "BlockRef00_Temp (C),BlockRef00_Annotations\r\n0.000000,25.0000,TagID:IR_AVG,0.000000,21.0000,\r\n"));
    w.saving().save_all_channels_to_folder();
    // On Linux, writing to /dev/full fails as on a full disk, so this save cannot succeed.
    QTRY_VERIFY(rig.status.texts.last().startsWith("Error saving data: "));
    QCOMPARE(w.run().channel(0)->logged_data().size(), std::size_t(1));  // nothing lost
    w.saving().save_channel_data_dialog(0);                              // written on a worker, from a copy of the channel
    rig.sample(0, 13.0, 26.0);       // the run goes on meanwhile
    QTRY_COMPARE(rig.status.texts.last(), QStringLiteral("Data for A1 saved"));
    QVERIFY(rig.prompter->messages.last() == "save|Save Channel Data");
    QFile one(rig.dir.filePath("one.csv"));
    QVERIFY(one.open(QIODevice::ReadOnly));
    QVERIFY(one.readAll().startsWith("Timestamp (s),Temperature (C),Annotations\r\n0.000000,25.0000,"));
    // A failing write is said as an error, and the channel keeps its data.
    rig.prompter->save_answers = {"/dev/full"};
    w.saving().save_channel_data_dialog(0);
    QTRY_VERIFY(rig.status.texts.last().startsWith("Error saving A1 file: "));
    // The sample at 13.0 s arrived during the earlier save, and the failed one took nothing away.
    QCOMPARE(w.run().channel(0)->logged_data().size(), std::size_t(2));
}

// Beside the CSV (whose format stays as it is): when the run started, with its UTC offset, the
// reader, each channel's name, label and colour, the notes, the device's events and the gaps.
void TestActions::a_save_describes_the_run_beside_it()
{
    ActionRig rig(SimulatedModel::vorin4_infrared(), false);
    MainWindow& w = *rig.window;
    w.on_config_received(Json{{"device_id", "X"}, {"reader_type", "mlx_ir"}, {"has_peltier", false}});
    // Times run from 10.0 to 11.9 s on the clock. The note added next goes on the newest sample,
    // index 19.
    for (int i = 0; i < 20; ++i) rig.sample(1, 10.0 + i * 0.1, 25.0);
    // The comma and the quotes are there to show that the text comes back unchanged from the JSON.
    part<QLineEdit>(*w.sidebar().item(1), "annotation_input")->setText("added, \"sample\"");
    part<QPushButton>(*w.sidebar().item(1), "annotate_button")->click();
    rig.prompter->colour_answer = QColor("#123456");
    w.choose_well_colour(1);
    w.device_messages().on_console_message(QStringLiteral("Heat pulse in well 1"));  // as a line from the reader
    // Index 20 lies at 100.0 s, so the gap runs from 11.9 to 100.0 and must be reported between
    // samples 19 and 20.
    for (int i = 0; i < 20; ++i) rig.sample(1, 100.0 + i * 0.1, 26.0);  // the link was lost for 88 s
    rig.sample(100, 100.0, 21.0, "BLOCKREF0");
    const QString path = rig.dir.filePath("run.csv");
    const QByteArray before = QByteArray("A2_Timestamp (s)");
    rig.prompter->save_answers = {path};
    w.saving().save_all_channels_to_folder();
    QTRY_COMPARE(rig.status.texts.last(), QStringLiteral("Saved data from 2 channel(s) to ") + path);
    QFile csv(path);
    // Channel 1 is A2. Its column comes first because A1 has no data and is left out.
    QVERIFY(csv.open(QIODevice::ReadOnly) && csv.readLine().startsWith(before));
    QFile file(path + ".run.json");
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject run = QJsonDocument::fromJson(file.readAll()).object();
    QCOMPARE(run["format"].toString(), QStringLiteral("vorin-run-description"));
    const QDateTime start = QDateTime::fromString(run["start"].toString(), Qt::ISODateWithMs);
    QVERIFY(start.isValid());
    // The offset is compared apart from the moment, since two times with different offsets can
    // mean the same instant.
    QCOMPARE(start.offsetFromUtc(), w.run().global_start_datetime().offsetFromUtc());
    QCOMPARE(start.toMSecsSinceEpoch(), w.run().global_start_datetime().toMSecsSinceEpoch());
    // Without an offset in the text, Qt reads the time as local, and the checks above would still
    // pass on this machine. The text itself must therefore end in an offset or Z.
    QVERIFY(run["start"].toString().contains(QRegularExpression("([+-]\\d\\d:\\d\\d|Z)$")));
    QCOMPARE(run["reader"].toObject()["id"].toString(), QStringLiteral("X"));
    QCOMPARE(run["reader"].toObject()["type"].toString(), QStringLiteral("VORIN-4"));
    const QJsonArray channels = run["channels"].toArray();
    QCOMPARE(channels.size(), 2);
    QCOMPARE(channels[0].toObject()["name"].toString(), QStringLiteral("A2"));
    QCOMPARE(channels[0].toObject()["label"].toString(), QStringLiteral("A2"));
    QCOMPARE(channels[0].toObject()["colour"].toString(), QStringLiteral("#123456"));
    QCOMPARE(channels[1].toObject()["name"].toString(), QStringLiteral("BlockRef00"));
    const QJsonArray notes = run["notes"].toArray();
    // Only the user's note counts. The tag that the CSV puts on a well's first sample is not
    // listed as one.
    QCOMPARE(notes.size(), 1);
    QCOMPARE(notes[0].toObject()["channel"].toString(), QStringLiteral("A2"));
    QCOMPARE(notes[0].toObject()["text"].toString(), QStringLiteral("added, \"sample\""));
    QCOMPARE(notes[0].toObject()["time"].toDouble(), w.run().channel(1)->logged_data().time(19));
    const QJsonArray events = run["events"].toArray();
    QCOMPARE(events.size(), 1);
    QCOMPARE(events[0].toObject()["text"].toString(), QStringLiteral("Heat pulse in well 1"));
    QCOMPARE(events[0].toObject()["kind"].toString(), QStringLiteral("Device"));
    const QJsonArray gaps = run["gaps"].toArray();
    // The block reference has a single sample, so it can have no gap.
    QCOMPARE(gaps.size(), 1);
    QCOMPARE(gaps[0].toObject()["channel"].toString(), QStringLiteral("A2"));
    QCOMPARE(gaps[0].toObject()["from"].toDouble(), w.run().channel(1)->logged_data().time(19));
    QCOMPARE(gaps[0].toObject()["to"].toDouble(), w.run().channel(1)->logged_data().time(20));
    // Written as the CSV is, complete or not at all: nothing is left beside it.
    QCOMPARE(QDir(rig.dir.path()).entryList(QStringList{"run.csv*"}, QDir::Files), (QStringList{"run.csv", "run.csv.run.json"}));
    // A description that cannot be written is said; the CSV stands.
    const QString blocked = rig.dir.filePath("blocked.csv");
    // A folder already has the description's name, so that file cannot be written, while the CSV
    // beside it can.
    QVERIFY(QDir().mkpath(blocked + ".run.json"));
    rig.prompter->save_answers = {blocked};
    w.saving().save_all_channels_to_folder();
    QTRY_VERIFY(rig.status.texts.last().startsWith("Saved data from 2 channel(s) to " + blocked + "; the run description beside it was not written: "));
    QVERIFY(QFile::exists(blocked));
}

void TestActions::board_temperature_channels_come_and_go()
{
    SimulatedModel model = SimulatedModel::vorin24_photodiode();
    // Makes the 24-well model report itself as an infrared reader, so that the test has a well 5
    // (A6) with a board sensor.
    model.reader_type = "mlx_ir";
    ActionRig rig(model);
    MainWindow& w = *rig.window;
    part<QAction>(w, "ir_sensor_action")->trigger();
    QVERIFY(part<QAction>(w, "ir_sensor_action")->isChecked());
    // Board temperature ids are 200 plus the well's id, so 205 belongs to well 5. The channel
    // appears only after the reader has been told to send these values.
    QTRY_VERIFY_WITH_TIMEOUT(w.run().channels().contains(205), 5000);
    QCOMPARE(w.run().channel(205)->get_display_name(), QStringLiteral("A6 Board"));
    QCOMPARE(w.live_plot().line(205)->pen().color(), QColor("#00BCD4"));
    QCOMPARE(w.live_plot().line(205)->pen().style(), Qt::DashLine);
    QVERIFY(part<CollapsibleSection>(w, "active_section")->holds(w.sidebar().item(205)));
    // The badge shows "--°C" until a reading has come in.
    QTRY_VERIFY(part<TemperatureBadge>(*w.sidebar().item(205), "temp_badge")->text() != QStringLiteral("--°C"));
    // Switches to one panel per well, so the removal is also checked where a board line would
    // share a panel with the well.
    part<QPushButton>(w, "array_view_btn")->click();
    part<QAction>(w, "ir_sensor_action")->trigger();
    QVERIFY(!part<QAction>(w, "ir_sensor_action")->isChecked());
    // The channels go as soon as the action is switched off, without waiting for the reader to
    // take the command.
    QVERIFY(w.run().channels().ids_of(ChannelKind::BoardTemperature).empty());
    QVERIFY(!w.sidebar().item(205) && !w.live_plot().line(205));
    QCOMPARE(w.live_plot().panel(0)->graphs().size(), 3);  // its own line and the two block references
    QTRY_VERIFY(rig.commands().contains("irsensortmp -1"));
}

// Message boxes that stay open until the test closes them, as a person would leave one.
struct ErrorFloodPrompter : RecordingPrompter {
    // open_now rises when a box opens and falls when it is closed. most_open keeps the highest
    // value, so an overlap stays visible after the boxes are gone.
    int open_now = 0, most_open = 0;
    // One entry for each box still open. Running it closes that box.
    std::vector<std::function<void()>> open_boxes;
    void message(QWidget* parent, Icon icon, const QString& title, const QString& text, bool rich, std::function<void()> closed) override
    {
        most_open = std::max(most_open, ++open_now);
        RecordingPrompter::message(parent, icon, title, text, rich, {});
        // The closed callback is stored, not called, so for the window the box stays open until
        // close_all().
        open_boxes.push_back([this, closed] {
            --open_now;
            if (closed) closed();
        });
    }
    void close_all()
    {
        // The list is emptied before the callbacks run. A box opened by one of them goes into the
        // fresh list and stays open, and the loop is not disturbed.
        for (const auto& close : std::exchange(open_boxes, {})) close();
    }
};

void TestActions::device_errors_open_one_box_at_a_time()
{
    auto prompter = std::make_shared<ErrorFloodPrompter>();
    ActionRig rig(SimulatedModel::vorin4_infrared(), false, prompter);
    MainWindow& w = *rig.window;
    // What the log's listeners take: every line for the console, the lines kept for the publisher.
    QStringList console, published;
    QObject::connect(&w.event_log(), &EventLog::reported, &w, [&](const Report& report) {
        if (!report.console.isEmpty()) console << report.console;
        if (!report.reader_error.isEmpty()) published << report.reader_error;
    });
    // A reader repeating an error line while the first box is still open.
    w.device_messages().on_error_message("Overtemp first");
    // No event loop runs between these calls, so the 3000 lines pile up behind the first box.
    for (int i = 0; i < 3000; ++i) w.device_messages().on_error_message(QStringLiteral("Overtemp %1").arg(i));
    // The lines that came meanwhile are taken together: the status bar shows the newest and
    // how many came, the open box counts them, the event log keeps the first ones and counts
    // the rest.
    QTRY_COMPARE(rig.status.texts.last(), QStringLiteral("Error: Overtemp 2999 (3000 device errors in a row)"));
    QCOMPARE(prompter->most_open, 1);
    QCOMPARE(prompter->messages, QStringList{"Device Error|Overtemp first"});
    // value() gives an empty string when there was no update, so the comparison fails cleanly
    // instead of reading out of range.
    QCOMPARE(prompter->updates.value(prompter->updates.size() - 1),
             QStringLiteral("Device Error|Overtemp first\n\n3000 more device error(s) since this one; the newest is in the status bar."));
    QStringList logged;
    for (const LoggedEvent& e : w.event_log().entries())
        if (e.kind == EventKind::Error) logged << e.text;
    // 23 is the first error, the next 20 (Overtemp 0 to 19), the line that counts the rest and the
    // newest error. 3000 - 20 leaves the 2980 it mentions, at index 21.
    QCOMPARE(logged.size(), 23);
    QCOMPARE(logged.mid(0, 3), (QStringList{"Error: Overtemp first", "Error: Overtemp 0", "Error: Overtemp 1"}));
    QCOMPARE(logged.mid(21), (QStringList{"2980 more device error(s) not listed one by one",
                                          "Error: Overtemp 2999 (3000 device errors in a row)"}));
    // The console loses nothing: 1 + 3000 lines.
    QCOMPARE(console.size(), 3001);
    QCOMPARE(console.mid(0, 2), (QStringList{"Device Error: Overtemp first", "Device Error: Overtemp 0"}));
    QCOMPARE(console.last(), QStringLiteral("Device Error: Overtemp 2999"));
    // The first error, the next 20 and the counting line make 22. Unlike the event log, this list
    // does not end with the newest error.
    QCOMPARE(published.size(), 22);
    QCOMPARE(published.mid(0, 2), (QStringList{"Overtemp first", "Overtemp 0"}));
    QCOMPARE(published.last(), QStringLiteral("2980 more device error(s) not listed one by one"));
    // Once the box is closed, the next error opens one again.
    prompter->close_all();
    w.device_messages().on_error_message("Overtemp later");
    QTRY_COMPARE(prompter->messages, (QStringList{"Device Error|Overtemp first", "Device Error|Overtemp later"}));
    // The first box was closed before the second opened, so the highest count is still one.
    QCOMPARE(prompter->most_open, 1);
}

// Save All writes on a worker from a snapshot: the run goes on meanwhile (its later samples are
// not in the file), and Cancel keeps the file that was there.
void TestActions::save_all_runs_beside_the_live_run_and_can_be_cancelled()
{
    ActionRig rig(SimulatedModel::vorin4_infrared(), false);
    MainWindow& w = *rig.window;
    w.on_config_received(Json{{"device_id", "X"}, {"reader_type", "mlx_ir"}, {"has_peltier", false}});
    // Four wells with 200000 samples each, so that a save lasts long enough to be cancelled
    // halfway and to overlap with new samples.
    constexpr int ROWS = 200000;
    for (int i = 0; i < ROWS; ++i)
        for (int well = 0; well < 4; ++well) rig.sample(well, i * 0.1, 25.0 + well);
    const QString target = rig.dir.filePath("all.csv");
    QFile old(target);
    QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old\n") == 4);
    old.close();
    auto* progress = part<QProgressBar>(w, "save_progress");
    // Cancels at the first progress above zero, when writing has begun. Cancelling earlier would
    // not show that a started save leaves the old file alone.
    QObject::connect(progress, &QProgressBar::valueChanged, &w, [&w](int value) {
        if (value > 0) part<QPushButton>(w, "save_cancel")->click();
    });
    rig.prompter->save_answers = {target};
    w.saving().save_all_channels_to_folder();
    // The bar is already shown when the call returns, although the writing has hardly begun.
    QVERIFY(!progress->isHidden());
    QTRY_COMPARE_WITH_TIMEOUT(rig.status.texts.last(), QStringLiteral("Save cancelled; an existing file of that name is unchanged."), 60000);
    QCOMPARE(rig.status.texts.filter("Saved data").size(), 0);
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("old\n"));
    old.close();
    QVERIFY(progress->isHidden());
    // Otherwise the second save would be cancelled by the same connection.
    QObject::disconnect(progress, nullptr, &w, nullptr);
    // Saved again while samples keep arriving: the file holds the run as it was when saved.
    rig.prompter->save_answers = {target};
    w.saving().save_all_channels_to_folder();
    // These 50 samples come after the snapshot was taken, and only on channel 0.
    for (int i = ROWS; i < ROWS + 50; ++i) rig.sample(0, i * 0.1, 30.0);
    QTRY_COMPARE_WITH_TIMEOUT(rig.status.texts.last(), QStringLiteral("Saved data from 4 channel(s) to ") + target, 60000);
    QVERIFY(old.open(QIODevice::ReadOnly));
    qint64 lines = 0;
    while (!old.readLine().isEmpty()) ++lines;
    // One header and 200000 rows, with the four wells side by side in a row. The live channel has
    // 200050 samples, so the late ones stayed out of the file.
    QCOMPARE(lines, qint64(ROWS + 1));
    QCOMPARE(w.run().channel(0)->logged_data().size(), std::size_t(ROWS + 50));
}

// May stand before the last test bodies, because the tests are found through the class declaration
// above.
QTEST_MAIN(TestActions)
void TestActions::a_reconnection_keeps_names_and_hidden_wells()
{
    ActionRig rig(SimulatedModel::vorin4_infrared(), false);
    MainWindow& w = *rig.window;
    const Json config{{"device_id", "X"}, {"reader_type", "mlx_ir"}, {"has_peltier", false}};
    w.on_config_received(config);
    for (int id = 0; id < 4; ++id) rig.sample(id, 1.0, 25.0 + id);
    w.live_plot().draw_now();
    auto legend = [&] {
        QStringList names;
        for (int i = 0; i < w.live_plot().single_plot()->legend->itemCount(); ++i) {
            // Reads the line behind the legend entry. Its name is put in brackets when the line is
            // hidden, so one list checks names, order and visibility together.
            const QCPAbstractPlottable* line = qobject_cast<QCPPlottableLegendItem*>(w.live_plot().single_plot()->legend->item(i))->plottable();
            names << (line->visible() ? line->name() : "(" + line->name() + ")");  // a hidden well's entry stays, faded
        }
        return names;
    };
    part<QLineEdit>(*w.sidebar().item(1), "name_input")->setText("Lysozyme");
    emit part<QLineEdit>(*w.sidebar().item(1), "name_input")->editingFinished();
    // Hides A1 and B1, leaving a renamed well visible between them.
    part<QPushButton>(*w.sidebar().item(0), "visibility_button")->click();
    part<QPushButton>(*w.sidebar().item(2), "visibility_button")->click();
    QCOMPARE(legend(), (QStringList{"(A1)", "Lysozyme", "(B1)", "B2"}));  // hidden wells are faded at once
    // The reader's configuration again (a reconnection, a Rescan): nothing the user set changes.
    w.on_config_received(config);
    // The same configuration sets the channels up again, and the name must survive in the sidebar,
    // the channel and the legend alike.
    QCOMPARE(part<QLineEdit>(*w.sidebar().item(1), "name_input")->text(), QStringLiteral("Lysozyme"));
    QCOMPARE(w.run().channel(1)->get_display_name(), QStringLiteral("Lysozyme"));
    QCOMPARE(legend(), (QStringList{"(A1)", "Lysozyme", "(B1)", "B2"}));
    QVERIFY(!w.live_plot().line(0)->visible() && !w.live_plot().line(2)->visible() && w.live_plot().line(1)->visible());
    QVERIFY(!part<QPushButton>(*w.sidebar().item(2), "visibility_button")->isChecked());
    // The grid's panels are built anew here, so the hidden state has to come from what the window
    // remembers, not from the old panels.
    part<QPushButton>(w, "array_view_btn")->click();  // a rebuilt grid keeps them hidden too
    QVERIFY(!w.live_plot().panel(0)->visible() && !w.live_plot().panel(2)->visible() && w.live_plot().panel(1)->visible());
    part<QPushButton>(*w.sidebar().item(2), "visibility_button")->click();  // shown again by the user: everywhere
    // Showing a well again must reach both views, the single plot and the grid, whichever one is
    // open.
    QVERIFY(w.live_plot().line(2)->visible() && w.live_plot().panel(2)->visible());
    QCOMPARE(legend(), (QStringList{"(A1)", "Lysozyme", "B1", "B2"}));
}

void TestActions::a_pause_breaks_the_line()
{
    ActionRig rig(SimulatedModel::vorin4_infrared(), false);
    MainWindow& w = *rig.window;
    w.on_config_received(Json{{"device_id", "X"}, {"reader_type", "mlx_ir"}, {"has_peltier", false}});
    // 600 samples from 0 to 59.9 s, all at 25.0.
    for (int i = 0; i < 600; ++i) rig.sample(0, i * 0.1, 25.0);
    part<QPushButton>(w, "pause_button")->click();
    QCOMPARE(part<QLabel>(w, "following_label")->text(), QStringLiteral("\u23F8 Paused"));  // where "● Live" was
    // 99.0 is far from both 25 and 30, so a sample that slipped through the pause would fail the
    // value check below.
    for (int i = 0; i < 300; ++i) rig.sample(0, 60.0 + i * 0.1, 99.0);  // dropped while paused
    part<QPushButton>(w, "pause_button")->click();
    QCOMPARE(part<QLabel>(w, "following_label")->text(), QStringLiteral("\u25CF Live"));
    for (int i = 0; i < 600; ++i) rig.sample(0, 90.0 + i * 0.1, 30.0);
    // Once without averaging and once with 5, since averaging is what could mix the two sides.
    for (int averaging : {0, 5}) {
        part<QSpinBox>(w, "avg_spinbox")->setValue(averaging);
        w.live_plot().draw_now();
        const auto data = w.live_plot().line(0)->data();
        int breaks = 0;
        for (auto it = data->constBegin(); it != data->constEnd(); ++it) {
            // The plot interrupts a line at a NaN value, so the pause is stored as such a point.
            if (std::isnan(it->value)) {
                ++breaks;
                // The break lies strictly between the last sample before the pause (59.9 s) and
                // the first after it (90.0 s).
                QVERIFY(it->key > 59.9 && it->key < 90.0);
                continue;
            }
            // Averaging stays on its side of the gap: no step or plateau made of both sides.
            QVERIFY2(std::abs(it->value - (it->key < 75.0 ? 25.0 : 30.0)) < 1e-9,
                     qPrintable(QStringLiteral("%1 s: %2 °C").arg(it->key).arg(it->value)));
        }
        // One pause, one break, with or without averaging.
        QCOMPARE(breaks, 1);
    }
}

void TestActions::the_recovery_offer_never_blocks_the_window()
{
    // Connected to the simulated reader, because the test needs live samples arriving while the
    // offer is open.
    ActionRig rig(SimulatedModel::vorin4_infrared());
    MainWindow& w = *rig.window;
    const QString folder = rig.dir.filePath("recovery");
    // An ended and saved run, and one that a crash left behind (no summary, never saved).
    auto run = [&](int minute, bool save) {
        QString error;
        auto journal_made = RunJournal::start(folder, 0, QDateTime(QDate(2026, 12, 16), QTime(9, minute)));
        error = journal_made.reason();
        auto journal = journal_made.take();
        // Sample times end at 19.9 s and the channel is i % 4, which gives the "lasted 19 s, 4
        // channel(s), 200 sample(s)" expected below.
        for (int i = 0; i < 200; ++i) journal->row_appended(i % 4, i * 0.1, 0, 20.0, "IR_AVG");
        if (save) journal->mark_saved();
        journal->finish();
        return journal->path();
    };
    run(1, true);
    const QString crashed = run(2, false);
    // finish() left a summary. Removing it turns the ended run into one cut off by a crash.
    QFile::remove(summary_path(crashed));
    QSignalSpy scanned(&w.run_files(), &RunFiles::recovery_scan_done);
    w.run_files().offer_recovery();  // returns at once: the folder is looked through on a worker
    // Nothing has been reported yet when the call returns. The result comes in only once
    // scanned.wait() lets events run.
    QCOMPARE(scanned.count(), 0);
    QVERIFY(!w.run_files().recovery_offer());
    QVERIFY(scanned.wait(10000));
    // One of the two runs: the saved one is not offered.
    QCOMPARE(scanned.first().first().toInt(), 1);
    RecoveryDialog* offer = w.run_files().recovery_offer();
    QVERIFY(offer && offer->isVisible());
    // It may at most block its own window. An application-wide modal dialog would stop the others.
    QVERIFY(!offer->isModal() || offer->windowModality() == Qt::WindowModal);
    QCOMPARE(offer->run_count(), 1);
    QTRY_VERIFY(offer->run_text(0).startsWith("Run started 2026-12-16 09:02:00, lasted 19 s, 4 channel(s), 200 sample(s)"));
    const std::size_t rows = w.run().channel(0)->logged_data().size();  // the live run goes on behind the offer
    // More than five new samples on one well while the dialog is up show that data collection goes
    // on.
    QTRY_VERIFY(w.run().channel(0)->logged_data().size() > rows + 5);
    part<QPushButton>(*offer, "later_button")->click();
    QTRY_VERIFY(!w.run_files().recovery_offer());  // closed and gone
}

// The recovery offer comes first: the "Set Experiment Temperature" prompt of a reader found
// meanwhile opens only once the offer is closed, never on top of it.
void TestActions::the_block_prompt_waits_for_the_recovery_offer()
{
    // The plain rig, because ActionRig opens its window in its constructor and the recovery folder
    // has to be set before that.
    WindowRig rig;
    auto delays = std::make_shared<ManualScheduler>();
    rig.scheduler = delays;
    QVERIFY(rig.server.start());
    const QString folder = rig.dir.filePath("recovery");
    {
        QString error;
        auto journal_made = RunJournal::start(folder, 0, QDateTime(QDate(2026, 12, 16), QTime(9, 2)));
        error = journal_made.reason();
        auto journal = journal_made.take();
        QVERIFY(journal);
        for (int i = 0; i < 20; ++i) journal->row_appended(0, i * 0.1, 0, 20.0, "IR_AVG");
        // Finished but never marked as saved, which is enough for the run to be offered.
        journal->finish();
    }
    Services services = rig.services();
    services.recovery_folder = folder;
    MainWindow& w = rig.open(services);
    // Connected before the scan is started, so its signal cannot be missed.
    QSignalSpy scanned(&w.run_files(), &RunFiles::recovery_scan_done);
    w.run_files().offer_recovery();
    QVERIFY(scanned.wait(10000));
    QVERIFY(w.run_files().recovery_offer() && w.run_files().recovery_offer()->isVisible());
    w.on_config_received(Json{{"device_id", "X"}, {"reader_type", "mlx_ir"}, {"has_peltier", true},
                              {"peltier", {{"temp_min", 10}, {"temp_max", 60}}}});
    // The offer is open, so the prompt must be held back even though the scheduler's time has
    // moved on.
    delays->advance(5000);
    QVERIFY(rig.prompter->messages.filter("Set Experiment Temperature").isEmpty());
    part<QPushButton>(*w.run_files().recovery_offer(), "later_button")->click();
    // Closing the offer is what brings the prompt up, without another advance(), and it comes
    // once.
    QTRY_COMPARE(rig.prompter->messages.filter("Set Experiment Temperature").size(), 1);
}

#include "test_actions.moc"
