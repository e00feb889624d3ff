// What the user does to the run's channels, and to the reader through them: the LEDs and a
// well's blink, clearing, annotations, pause, zero-to and the block thermostat. It acts on the
// run (the views follow it) and on the reader; what it did leaves through `said`.
#pragma once

#include <functional>
#include <memory>

#include <QObject>

#include "app/event_kind.h"

class QWidget;

namespace vorin {

class ChannelController;
class ChannelListItem;
class ChannelSidebar;
class LivePlot;
class Prompter;
class Run;
struct ZeroTargets;

// The reader as the actions see it: a remote view has none to speak to.
struct ReaderCommands {
    std::function<bool()> running;             // attached and speaking
    std::function<void(const QString&)> send;  // a command line
};

// What acts on the run and the reader from the window: the run, the views it changes, the
// prompts' parent and the reader's commands.
struct ReaderControls {
    Run& run;
    ChannelSidebar& sidebar;
    LivePlot& plot;
    std::shared_ptr<Prompter> prompter;
    QWidget* window;  // the prompts' parent
    ReaderCommands reader;
};

class ChannelActions : public QObject {
    Q_OBJECT
public:
    using Context = ReaderControls;
    explicit ChannelActions(Context context);

    // A sidebar entry's requests come here: clear and annotate; a well's LED, blink and zero-to too.
    void hear(ChannelListItem* item, bool well);

    void on_global_led_changed(int value);
    void on_channel_led_changed(int channel_id, int value);
    void on_channel_blink(int channel_id);
    bool blinking(int channel_id) const;
    void clear_channel_data(int channel_id, bool quiet = false);
    void clear_channel_now(int channel_id, bool quiet);  // without asking
    void clear_all_data();
    void clear_all_now();  // without asking
    void add_channel_annotation(int channel_id);
    // A note on the channel's newest sample (the user's, or one a watched reader's program added).
    bool annotate(int channel_id, const QString& note);
    void toggle_pause();
    ZeroTargets _get_zero_targets() const;
    void on_channel_zero_to(int source_channel, int target_channel);
    void on_target_temp_enable_changed(bool enabled);
    void _on_reader_map_temp_changed(double target);

signals:
    void clearing_all();  // before anything is cleared: the journal keeps the run until then
    void cleared_all();
    void pause_changed(bool paused);
    void said(const vorin::Report& report);

private:
    void say(EventKind kind, const QString& text, Reach reach = Reach::StatusBar) { emit said({kind, text, reach}); }
    void note_zeroing(ChannelController& channel, const QString& what);

    Context context_;
};

}  // namespace vorin
