// The window's left column: the channels' items in an Active and an Inactive section (each
// with its count), and the reader map below them.
#pragma once

#include <utility>
#include <vector>

#include <QWidget>

namespace vorin {

class ChannelListItem;
class CollapsibleSection;
class ReaderMapWidget;

enum class Placement { Active, Inactive, Hidden };

class ChannelSidebar : public QWidget {
    Q_OBJECT
public:
    explicit ChannelSidebar(const QString& reader_type, QWidget* parent = nullptr);

    ReaderMapWidget& reader_map() const { return *reader_map_; }
    void add(ChannelListItem* item, Placement placement);
    void remove(ChannelListItem* item);
    // Lays every item out in its section, in the order given; hidden ones in neither.
    void arrange(const std::vector<std::pair<ChannelListItem*, Placement>>& items);
    bool shows_as_active(const ChannelListItem* item) const;

private:
    void count_items();

    CollapsibleSection* active_section = nullptr;
    CollapsibleSection* inactive_section = nullptr;
    ReaderMapWidget* reader_map_ = nullptr;
};

}  // namespace vorin
