/*
 * Builds the column once and then moves channel items between its two sections. The methods that
 * change a section finish with count_items, so the headings follow the contents. The caller
 * decides each item's placement; the sidebar keeps no list of its own and asks the sections.
 */
#include "app/channel_sidebar.h"

#include <QFrame>
#include <QScrollArea>
#include <QVBoxLayout>

#include "widgets/channel_list_item.h"
#include "widgets/collapsible_section.h"
#include "widgets/reader_map_widget.h"

namespace vorin {

ChannelSidebar::ChannelSidebar(const QString& reader_type, QWidget* parent) : QWidget(parent)
{
    setFixedWidth(280);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(5, 5, 5, 5);
    column->setSpacing(5);
    auto* scroll = new QScrollArea(this);
    // The content takes the viewport's width, which goes with the horizontal scroll bar being off.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    auto* sections = new QVBoxLayout(content);
    sections->setContentsMargins(0, 0, 0, 0);
    sections->setSpacing(5);
    active_section = new CollapsibleSection(QStringLiteral("Active"), content);
    active_section->setObjectName(QStringLiteral("active_section"));
    active_section->set_count(0);
    inactive_section = new CollapsibleSection(QStringLiteral("Inactive"), content);
    inactive_section->setObjectName(QStringLiteral("inactive_section"));
    inactive_section->set_count(0);
    inactive_section->set_collapsed(true);
    sections->addWidget(active_section);
    sections->addWidget(inactive_section);
    // The stretch takes the spare height, so the sections stay together at the top.
    sections->addStretch();
    scroll->setWidget(content);
    column->addWidget(scroll, 1);
    reader_map_ = new ReaderMapWidget(reader_type, this);
    reader_map_->setObjectName(QStringLiteral("reader_map"));
    column->addWidget(reader_map_);
    // Starts hidden; owners reach the map through reader_map() to show it.
    reader_map_->setVisible(false);
}

// A Hidden item is made invisible and still handed to the inactive section, whereas arrange gives
// such an item to neither.
void ChannelSidebar::add(ChannelListItem* item, Placement placement)
{
    item->setVisible(placement != Placement::Hidden);
    (placement == Placement::Active ? active_section : inactive_section)->add_widget(item);
    count_items();
}

// Asks both sections, so the caller need not know which one holds the item.
void ChannelSidebar::remove(ChannelListItem* item)
{
    active_section->remove_widget(item);
    inactive_section->remove_widget(item);
    count_items();
}

void ChannelSidebar::arrange(const std::vector<std::pair<ChannelListItem*, Placement>>& items)
{
    // Both sections are emptied before anything is added, so the final order is that of the list.
    // An item missing from the list ends up in neither section, so callers pass all of them.
    for (CollapsibleSection* section : {active_section, inactive_section}) section->take_widgets();
    for (const auto& [item, placement] : items) {
        item->setVisible(placement != Placement::Hidden);
        if (placement != Placement::Hidden) (placement == Placement::Active ? active_section : inactive_section)->add_widget(item);
    }
    count_items();
}

// Tells which section holds the item, not whether it can be seen: a collapsed section makes no
// difference.
bool ChannelSidebar::shows_as_active(const ChannelListItem* item) const
{
    return active_section->holds(item);
}

void ChannelSidebar::count_items()
{
    active_section->set_count(active_section->widget_count());
    inactive_section->set_count(inactive_section->widget_count());
}

}  // namespace vorin
