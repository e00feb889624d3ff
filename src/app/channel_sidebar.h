// The window's left column: the channels' items in an Active and an Inactive section (each
// with its count), and the reader map below them. The sidebar keeps each channel's item
// (following the run: the channel's colour, visibility, status, LED level and newest reading;
// gone with the channel) and its blink.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include <QWidget>

class QTimer;

namespace vorin {

class ChannelListItem;
class ChannelTable;
class Run;
class CollapsibleSection;
class ReaderMapWidget;

enum class Placement { Active, Inactive, Hidden };

class ChannelSidebar : public QWidget {
    Q_OBJECT
public:
    ChannelSidebar(Run& run, QWidget* parent = nullptr);

    ReaderMapWidget& reader_map() const { return *reader_map_; }
    // The channel's item, kept until the channel goes; its disc shows and sets the channel's
    // visibility.
    void add(int channel_id, ChannelListItem* item, Placement placement);
    ChannelListItem* item(int channel_id) const;
    // Lays every item out in its section, in the order given; hidden ones in neither.
    void arrange(const std::vector<std::pair<int, Placement>>& placements);
    bool shows_as_active(int channel_id) const;
    // Every item's newest value is (or is again) live; items added later follow.
    void set_all_stale(bool stale);
    // Blinks the channel's LED (off, full, off, back to its level). `set_led` sends a level and
    // says whether it could; the blink ends when it cannot. False when it already blinks.
    bool blink(int channel_id, std::function<bool(int level)> set_led);
    bool blinking(int channel_id) const { return blinks_.count(channel_id) != 0; }

private:
    struct Blink {
        QTimer* timer = nullptr;
        int restore_level = 20;
        int step = 0;
        std::function<bool(int)> set_led;
    };
    void count_items();
    void forget(int channel_id);
    void blink_step(int channel_id);
    void end_blink(int channel_id);

    void follow_run();

    Run& run_;
    ChannelTable& channels_;
    std::map<int, ChannelListItem*> items_;
    std::map<int, Blink> blinks_;
    CollapsibleSection* active_section = nullptr;
    CollapsibleSection* inactive_section = nullptr;
    ReaderMapWidget* reader_map_ = nullptr;
    bool stale_ = false;
};

}  // namespace vorin
