// What the window does itself for the user's actions on channels: a rename, a click on the
// reader map. The rest is ChannelActions'.
#include "app/channel_sidebar.h"
#include "app/main_window.h"
#include "run/channel_table.h"
#include "widgets/channel_list_item.h"

namespace vorin {

void MainWindow::on_channel_name_changed(int channel_id, const QString& name)
{
    if (!run_->channels().contains(channel_id)) return;
    run_->channels().rename(channel_id, name);
    report(EventKind::User, QStringLiteral("Ch ") + QString::number(channel_id) + QStringLiteral(" renamed to \"") + name +
                                         QStringLiteral("\""), Reach::Log);
}

void MainWindow::_on_reader_map_channel_clicked(int channel_id)
{
    ChannelListItem* item = sidebar_->item(channel_id);
    if (!item) return;
    item->set_expanded(true);
    item->setFocus();
}

}  // namespace vorin
