/*
 * Turns a window into a view of a reader that another program publishes through a broker. enter()
 * switches the run to the broker source and disables what would act on a reader; watch_reader()
 * then creates the RemoteWatch, whose signals bring configurations, events, overview shapes and
 * state changes into the run, sidebar and plot. Names and colours from the last configuration are
 * kept, so that channels added later get them too. show_state() puts the connection state into the
 * title, the label and the log. Until a reader is chosen, remote_ is null while the view is
 * already active.
 */
#include "app/remote_view.h"

#include <cmath>

#include <QAction>
#include <QLabel>
#include <QMainWindow>
#include <QTimer>

#include "app/channel_actions.h"
#include "app/channel_sidebar.h"
#include "app/live_plot.h"
#include "app/watch_dialog.h"
#include "common/clock.h"
#include "common/csv.h"
#include "common/diagnostics.h"
#include "run/channel_table.h"
#include "run/remote_watch.h"
#include "widgets/channel_list_item.h"
#include "widgets/reader_map_widget.h"

namespace vorin {

using namespace publishing;

// label_ is read from the member context_, because the parameter has been moved from by then.
RemoteView::RemoteView(Context context) : QObject(context.window), context_(std::move(context)), label_(context_.state_label) {}

RemoteView::~RemoteView() = default;

bool RemoteView::active() const { return context_.run.source_kind() == SourceKind::Broker; }

void RemoteView::start(const Services::WatchTarget& target)
{
    enter();
    // With a reader named, no dialog is needed. Otherwise the dialog is opened from the event
    // loop, after the current call has returned, and the broker is copied because target is only a
    // reference.
    if (!target.reader.isEmpty()) return watch_reader(target.broker, target.reader);
    QTimer::singleShot(0, this, [this, broker = target.broker] {
        show_watch_dialog();
        // show_watch_dialog() has just made sure that watch_dialog_ exists.
        watch_dialog_->list_readers_of(broker);
    });
}

// Nothing that would act on the reader is offered: searching, clearing, pausing, the LEDs, the
// thermostat, zeroing, the firmware and the debug tools; nor publishing, which would speak for
// a reader this program does not have.
void RemoteView::enter()
{
    // Set first, because active() depends on it and show_state() below returns early unless the
    // view is active.
    context_.run.set_source_kind(SourceKind::Broker);
    for (QWidget* control : context_.reader_controls) control->setEnabled(false);
    for (QAction* action : context_.reader_actions) action->setEnabled(false);
    context_.sidebar.reader_map().set_remote(true);
    // Covers the channels already there; channel_added() does the same for those that come later.
    for (int id : context_.run.channels().ids())
        if (ChannelListItem* item = context_.sidebar.item(id)) item->set_remote(true);
    label_->show();
    show_state();
}

void RemoteView::watch_reader(const ClientSettings& broker, const QString& reader)
{
    if (!active()) enter();
    // Replaces an earlier watch. Its connections end with the old object, so its signals no longer
    // arrive here.
    remote_ = std::make_unique<RemoteWatch>(broker, reader);
    connect(remote_.get(), &RemoteWatch::configured, this, &RemoteView::take_configuration);
    connect(remote_.get(), &RemoteWatch::event_arrived, this, &RemoteView::take_event);
    connect(remote_.get(), &RemoteWatch::shape_arrived, this, &RemoteView::take_shape);
    connect(remote_.get(), &RemoteWatch::state_changed, this, &RemoteView::show_state);
    // Called after the signals are connected, so that nothing emitted from here on is missed.
    remote_->feed(context_.run);
    say(EventKind::Connection, QStringLiteral("Watching ") + remote_->describe());
    show_state();
}

void RemoteView::take_configuration(const ReaderDescription& d, bool new_run)
{
    if (new_run && context_.run.started()) context_.actions.clear_all_now();  // the reader's program began a new run
    // Kept as members because the configuration may name channels that do not exist yet.
    names_ = d.names;
    colours_ = d.colours;
    // Laid out before the plot, the map and the looks are updated, since these follow the run's
    // new layout.
    context_.lay_out(d);
    context_.plot.reader_layout_changed();
    ReaderMapWidget& map = context_.sidebar.reader_map();
    map.set_ir_reader(context_.run.infrared());
    map.set_title(remote_->reader());
    map.setVisible(true);
    for (int id : context_.run.channels().ids()) apply_look(id);
}

void RemoteView::channel_added(int channel_id)
{
    if (!active()) return;
    // A channel may have no sidebar item; its name and colour are still applied to the run.
    if (ChannelListItem* item = context_.sidebar.item(channel_id)) item->set_remote(true);
    apply_look(channel_id);
}

void RemoteView::apply_look(int id)
{
    ChannelTable& channels = context_.run.channels();
    // A derived trace is this program's own: a watched reader's names and colours are not its.
    if (!channels.contains(id) || kind_of_channel(id) == ChannelKind::Derived) return;
    // An empty name counts as none, so the channel keeps the one it has. The rename is skipped
    // when the name is already right, but the sidebar item is told either way, as it may be newer
    // than the channel.
    if (const auto name = names_.find(id); name != names_.end() && !name->second.isEmpty()) {
        if (channels.controller(id)->get_display_name() != name->second) channels.rename(id, name->second);
        if (ChannelListItem* item = context_.sidebar.item(id)) item->show_name(name->second);
    }
    if (const auto colour = colours_.find(id); colour != colours_.end()) {
        const QColor c(colour->second);
        // Text that is no valid colour is ignored, and an unchanged colour is not set again.
        if (c.isValid() && channels.find(id)->colour != c) context_.colour(id, c);
    }
}

// Applies what the reader's program reported to this view and says so. Event kinds not listed here
// are ignored, and so is a "cleared" for a channel the run does not have.
void RemoteView::take_event(const RemoteEvent& e)
{
    const QString on = QStringLiteral("Ch ") + QString::number(e.channel);
    if (e.kind == u"annotation") {
        // If the annotation could not be added, nothing is said, so the log does not claim one
        // that is missing here.
        if (!context_.actions.annotate(e.channel, e.text)) return;
        say(EventKind::User, on + QStringLiteral(": the reader's program added annotation '") + e.text + u'\'');
    } else if (e.kind == u"device_error") {
        say(EventKind::Error, QStringLiteral("Error: ") + e.text);
    } else if (e.kind == u"cleared" && context_.run.channels().contains(e.channel)) {
        context_.actions.clear_channel_now(e.channel, true);
        say(EventKind::User, on + QStringLiteral(": data cleared by the reader's program."));
    } else if (e.kind == u"dropped") {
        say(EventKind::Connection, QStringLiteral("The reader's program: ") + e.text);
    }
}

// Drawn before the channel's own samples until they cover it: the lowest and highest value of
// each interval, in time order.
void RemoteView::take_shape(const RunShape& shape)
{
    if (!context_.run.channel_of_reader(shape.channel)) return;
    Series points;
    // Each interval gives two points: the low at its first time and the high at its last. One from
    // 10 s to 20 s with low 1 and high 3 becomes (10, 1) and (20, 3), whichever value really came
    // first.
    for (const ShapeInterval& i : shape.intervals) {
        // An interval with one bound that is not finite is left out whole.
        if (!std::isfinite(i.low) || !std::isfinite(i.high)) continue;
        points.first.push_back(i.first);
        points.second.push_back(i.low);
        points.first.push_back(i.last);
        points.second.push_back(i.high);
    }
    context_.plot.set_earlier_shape(shape.channel, std::move(points));
}

// Returns the text and sets live. The link comes first: while it is not connected, its own text is
// shown and the reader's state is not. With a connected link, an unknown online state reads as
// waiting and counts as not live. Counts are added after commas, as in "live, 3 messages missed".
QString RemoteView::state_text(bool& live) const
{
    live = false;
    if (!remote_) return QStringLiteral("choose a reader");
    const LinkStatus link = remote_->link();
    const std::optional<bool> online = remote_->reader_online();
    live = link.state == LinkState::Connected && online.value_or(false);
    QString state = link.state != LinkState::Connected ? watch_link_text(link)
                    : !online                          ? QStringLiteral("waiting for the reader")
                    : *online                          ? QStringLiteral("live")
                                                       : QStringLiteral("reader offline");
    // Messages that came faster than this window took them in were dropped: said until the view is closed.
    if (link.missed > 0) state += QStringLiteral(", ") + QString::number(link.missed) + QStringLiteral(" messages missed");
    if (remote_->refused() > 0)
        state += QStringLiteral(", ") + QString::number(remote_->refused()) +
                 QStringLiteral(" refused (times outside the run or unknown status)");
    return state;
}

void RemoteView::show_state()
{
    if (!active()) return;
    bool live = false;
    const QString state = state_text(live);
    // Values in the sidebar are marked stale whenever the view is not live, which includes the
    // time before a reader is chosen.
    context_.sidebar.set_all_stale(!live);
    const QString who = remote_ ? remote_->reader() : QString();
    context_.window->setWindowTitle(QString::fromLatin1(APP_NAME) + QStringLiteral(" — Remote view") +
                                    (who.isEmpty() ? QString() : QStringLiteral(": ") + who) + QStringLiteral(" (") + state + u')');
    label_->setText(QStringLiteral("Remote view") + (who.isEmpty() ? QString() : QStringLiteral(" of ") + who) + QStringLiteral(": ") +
                    state);
    const QString style = live ? QStringLiteral("padding: 0 6px;") : QStringLiteral("color: #B71C1C; font-weight: bold; padding: 0 6px;");
    // Setting a style sheet makes Qt restyle the widget, so it is done only when the style changes
    // and not at every state update.
    if (label_->styleSheet() != style) label_->setStyleSheet(style);
    if (remote_) say_state(who, state);
}

// A change of state is said at once; counts that grow (missed, refused) every few seconds.
void RemoteView::say_state(const QString& who, const QString& state)
{
    const QString text = QStringLiteral("Remote view of ") + who + QStringLiteral(": ") + state;
    // The base is the text before the first comma, without the counts: "Remote view of A: live, 3
    // messages missed" gives "Remote view of A: live".
    const QString base = text.section(QStringLiteral(", "), 0, 0);
    const double now = context_.clock->now();
    // An identical text is not repeated. With the same base, only the counts differ, and the text
    // waits until REMOTE_COUNTS_SAID_EVERY has passed since the last one said. A text held back is
    // not stored; a later call says the counts as they are then.
    if (text == said_ || (base == said_.section(QStringLiteral(", "), 0, 0) && now - said_at_ < REMOTE_COUNTS_SAID_EVERY)) return;
    said_ = text;
    said_at_ = now;
    emit said({EventKind::Connection, text, Reach::Log, text});
}

void RemoteView::show_watch_dialog()
{
    if (!watch_dialog_) {
        // The chooser gets a function instead of a pointer, because watch_dialog_ is not assigned
        // until the constructor has returned.
        watch_dialog_ = new WatchDialog(context_.ca_file_chooser([this] { return watch_dialog_.data(); }),
                                        qEnvironmentVariable("VORIN_MQTT_PASSWORD"), context_.window);
        watch_dialog_->setAttribute(Qt::WA_DeleteOnClose);
        connect(watch_dialog_, &WatchDialog::watch_requested, this, [this](const ClientSettings& broker, const QString& reader) {
            // A window opened to choose a reader (--watch) shows it itself; any other opens one.
            if (active() && !remote_) watch_reader(broker, reader);
            else context_.open_window(broker, reader);
            // Closing also deletes the dialog, so the next request builds a new one.
            watch_dialog_->close();
        });
    }
    watch_dialog_->show();
    watch_dialog_->raise();
    watch_dialog_->activateWindow();
}

WatchDialog* RemoteView::watch_dialog() const { return watch_dialog_; }

void RemoteView::add_window(QMainWindow* window)
{
    // Entries become null when their window is deleted; they are dropped here so that the list
    // does not grow with each window opened.
    remote_windows_.removeAll(nullptr);
    remote_windows_.append(window);
}

// Lists the channels whose first sample here lies later than UNRECEIVED_START, with that sample's
// time. Channels without samples are left out, and a view that is not active gives an empty list.
std::vector<std::pair<QString, double>> RemoteView::unreceived_starts() const
{
    std::vector<std::pair<QString, double>> starts;
    if (!active()) return starts;
    for (const auto& [id, record] : context_.run.channels()) {
        const ChannelLog& log = record.controller->logged_data();
        if (!log.empty() && log.time(0) > UNRECEIVED_START) starts.emplace_back(record.controller->get_display_name(), log.time(0));
    }
    return starts;
}

QString RemoteView::unreceived_text() const
{
    // -1 stands for "no start found yet". With first samples at 120.4 s and 45.2 s, the earlier
    // one counts and the text says "0–45 s"; with none, the text is empty.
    double earliest = -1;
    for (const auto& [name, first] : unreceived_starts()) earliest = earliest < 0 ? first : std::min(earliest, first);
    if (earliest < 0) return {};
    return QStringLiteral("not received: 0–%1 s (drawn from the reader's overview, not in the file)").arg(csv::format_fixed(earliest, 0));
}

void RemoteView::close()
{
    // Closes the windows registered with add_window(). The user may have closed some already, so
    // each pointer is tested first.
    for (const QPointer<QMainWindow>& window : remote_windows_)
        if (window) window->close();
    // Dropping the watch ends its signals into this view.
    remote_.reset();
}

}  // namespace vorin
