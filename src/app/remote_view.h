// Watching a reader that another program publishes on a broker (--watch, Tools ▸ Watch Remote
// Reader…): the window shows that run read-only. The samples come converted and timed by the
// reader's program and the broker source feeds them into the run, so the plots, the map, Save
// All and the Energy Analysis work on them as on a run of our own. Here: what a remote view
// offers and withholds, the reader's names and colours, its events and overview, the state on
// the status bar and in the title, and the windows opened from the Watch dialog.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <QList>
#include <QObject>
#include <QPointer>

#include "app/event_kind.h"
#include "app/services.h"

class QAction;
class QColor;
class QLabel;
class QMainWindow;
class QWidget;

namespace vorin {

class ChannelActions;
class ChannelSidebar;
class Clock;
class LivePlot;
class RemoteWatch;
class Run;
class WatchDialog;
namespace publishing {
struct ClientSettings;
struct ReaderDescription;
struct RemoteEvent;
struct RunShape;
}  // namespace publishing

class RemoteView : public QObject {
    Q_OBJECT
public:
    using CaFileChooser = std::function<void(std::function<void(const QString&)>)>;
    struct Context {
        Run& run;
        ChannelSidebar& sidebar;
        LivePlot& plot;
        ChannelActions& actions;
        std::shared_ptr<const Clock> clock;
        QMainWindow* window;              // its title; the dialog's parent
        QLabel* state_label;              // on the status bar, shown in a remote view
        QList<QWidget*> reader_controls;  // what acts on a reader or speaks for it: disabled in a remote view
        QList<QAction*> reader_actions;
        std::function<void(const publishing::ReaderDescription&)> lay_out;  // the window's channels for the reader
        std::function<void(int, const QColor&)> colour;                     // a well's colour, everywhere
        std::function<CaFileChooser(std::function<QWidget*()>)> ca_file_chooser;
        std::function<void(const publishing::ClientSettings&, const QString&)> open_window;
    };
    explicit RemoteView(Context context);
    ~RemoteView() override;

    // A window that watches a remote reader searches for none of its own: the reader given, or
    // the Watch dialog listing the broker's readers.
    void start(const Services::WatchTarget& target);
    void watch_reader(const publishing::ClientSettings& broker, const QString& reader);
    bool active() const;
    RemoteWatch* remote_watch() const { return remote_.get(); }
    void show_watch_dialog();
    WatchDialog* watch_dialog() const;
    // Windows opened from the Watch Remote Reader dialog, while they are open.
    const QList<QPointer<QMainWindow>>& remote_windows() const { return remote_windows_; }
    void add_window(QMainWindow* window);
    // A channel the run made: its item is marked remote and takes the reader's name and colour.
    void channel_added(int channel_id);
    // A watcher's channels whose first received sample came later than the run's start (name,
    // time of that sample), and what a save of them says of it.
    std::vector<std::pair<QString, double>> unreceived_starts() const;
    QString unreceived_text() const;
    // The window closes: the windows opened from here go with it; the watch stops.
    void close();

signals:
    void said(const vorin::Report& report);

private:
    void enter();
    void take_configuration(const publishing::ReaderDescription& description, bool new_run);
    void take_event(const publishing::RemoteEvent& event);
    void take_shape(const publishing::RunShape& shape);
    void apply_look(int channel_id);  // the name and colour the reader's program gave
    void show_state();
    QString state_text(bool& live) const;
    void say_state(const QString& who, const QString& state);
    void say(EventKind kind, const QString& text, Reach reach = Reach::StatusBar) { emit said({kind, text, reach}); }

    static constexpr double UNRECEIVED_START = 2.0;           // s: a late joiner's, not the first second's
    static constexpr double REMOTE_COUNTS_SAID_EVERY = 10.0;  // s

    Context context_;
    std::unique_ptr<RemoteWatch> remote_;
    QLabel* label_;
    std::map<int, QString> names_;
    std::map<int, QString> colours_;
    QPointer<WatchDialog> watch_dialog_;
    QList<QPointer<QMainWindow>> remote_windows_;
    QString said_;  // the state as last logged
    double said_at_ = 0;
};

}  // namespace vorin
