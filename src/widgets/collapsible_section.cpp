/*
 * Provides a titled section whose header hides or shows its content when pressed. The header is a
 * plain frame watched through an event filter, and a press leads to set_collapsed(), which changes
 * the content's visibility, the arrow and the signal together. Widgets are stacked in a layout
 * inside one content widget, so hiding that widget hides them all. The count badge is set from
 * outside and does not follow the number of widgets.
 */
#include "collapsible_section.h"

#include <QEvent>
#include <QHBoxLayout>

namespace vorin {

CollapsibleSection::CollapsibleSection(const QString& title, QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    header_frame = new QFrame(this);
    header_frame->setObjectName(QStringLiteral("sectionHeader"));
    header_frame->setCursor(Qt::PointingHandCursor);
    // The selector names the object because QLabel is itself a QFrame: a bare QFrame rule would
    // give the labels inside the header the same background and hover effect.
    header_frame->setStyleSheet(QStringLiteral("QFrame#sectionHeader { background: #f0f0f0; border: none; border-radius: 4px; }"
                                               "QFrame#sectionHeader:hover { background: #e0e0e0; }"));
    // A QFrame has no clicked signal, so the section watches the frame's events. Presses on the
    // labels are not handled there and move up to the frame, which makes the whole header react.
    header_frame->installEventFilter(this);
    auto* row = new QHBoxLayout(header_frame);
    row->setContentsMargins(8, 6, 8, 6);
    row->setSpacing(8);
    arrow_label = new QLabel(QStringLiteral("\u25BC"), header_frame);
    arrow_label->setObjectName(QStringLiteral("arrow_label"));
    arrow_label->setFixedWidth(24);
    arrow_label->setStyleSheet(QStringLiteral("color: #666;"));
    title_label = new QLabel(title, header_frame);
    title_label->setStyleSheet(QStringLiteral("font-weight: bold; color: #333;"));
    count_label = new QLabel(QStringLiteral("0"), header_frame);
    count_label->setObjectName(QStringLiteral("count_label"));
    count_label->setAlignment(Qt::AlignCenter);
    // Needs count_label to exist already. This grey lasts until the first set_count(), which picks
    // its own colour.
    style_count(QStringLiteral("#666"));
    row->addWidget(arrow_label);
    row->addWidget(title_label);
    row->addWidget(count_label);
    row->addStretch();
    layout->addWidget(header_frame);

    content_widget = new QWidget(this);
    content_layout = new QVBoxLayout(content_widget);
    content_layout->setContentsMargins(0, 4, 0, 0);
    content_layout->setSpacing(2);
    layout->addWidget(content_widget);
}

void CollapsibleSection::style_count(const QString& fill)
{
    count_label->setStyleSheet(QStringLiteral("color: white; font-size: 11px; background: %1; border-radius: 8px; "
                                              "padding: 2px 6px;")
                                   .arg(fill));
}

bool CollapsibleSection::eventFilter(QObject* watched, QEvent* event)
{
    // Any mouse button toggles. Returning true ends the event here, so the press does not travel
    // on to the frame or to widgets around the section.
    if (watched == header_frame && event->type() == QEvent::MouseButtonPress) {
        toggle_collapsed();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void CollapsibleSection::set_collapsed(bool collapsed)
{
    // An unchanged state sends no signal, so a receiver that passes the value straight back does
    // not start a loop.
    if (collapsed == collapsed_) return;
    collapsed_ = collapsed;
    content_widget->setVisible(!collapsed);
    arrow_label->setText(collapsed ? QStringLiteral("\u25B6") : QStringLiteral("\u25BC"));
    emit collapsed_changed(collapsed);
}

void CollapsibleSection::set_count(int count)
{
    count_label->setText(QString::number(count));
    // Green marks a count above zero; zero, like a negative number, gets the pale grey.
    style_count(count > 0 ? QStringLiteral("#4CAF50") : QStringLiteral("#999"));
}

// Appends at the end, and the layout makes content_widget the widget's parent, so it is hidden and
// destroyed along with the section.
void CollapsibleSection::add_widget(QWidget* widget) { content_layout->addWidget(widget); }

void CollapsibleSection::remove_widget(QWidget* widget)
{
    content_layout->removeWidget(widget);
    // Leaving the layout alone would keep the widget a visible child at its old place. Without a
    // parent it is hidden and no longer deleted with the section, so the caller has to look after
    // it.
    widget->setParent(nullptr);
}

// Deletes only the layout's items; the widgets remain children of content_widget and can be added
// again, for example in a new order.
void CollapsibleSection::take_widgets()
{
    while (QLayoutItem* item = content_layout->takeAt(0)) delete item;
}

void CollapsibleSection::clear_widgets()
{
    while (QLayoutItem* item = content_layout->takeAt(0)) {
        // Unlike take_widgets(), this also cuts the tie to the section. The widgets are not
        // deleted, so whoever holds them must do that. An item such as a spacer has no widget,
        // hence the check.
        if (QWidget* w = item->widget()) w->setParent(nullptr);
        delete item;
    }
}

}  // namespace vorin
