/*
 * Builds one entry of a channel list: a collapsed line with visibility button, name and
 * temperature badge, above a panel for tag and annotations that shows only while expanded. Outside
 * state enters through setters, which store it in members and refresh the child widgets that
 * depend on it; the user's requests leave as signals. The badge's look follows from the current
 * temperature, the stale flag and the calibration status, and show_temperature is the one place
 * that combines them. The two row builders must run before any setter, since setters reach
 * straight into the child widgets.
 */
#include "channel_list_item.h"

#include <QPainter>

#include <cmath>

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QSlider>
#include <QVBoxLayout>
#include <QWidgetAction>

#include "common/constants.h"
#include "common/thermal_color.h"
#include "plotting/readable_colour.h"

namespace vorin {

QString status_text(ChannelStatus status)
{
    // There is no default case, so compilers that check enum switches can point out a status added
    // later; a value outside the enum gives a null string.
    switch (status) {
    case ChannelStatus::NotCalibrated: return QStringLiteral("not_calibrated");
    case ChannelStatus::Calibrating: return QStringLiteral("calibrating");
    case ChannelStatus::Calibrated: return QStringLiteral("calibrated");
    case ChannelStatus::Active: return QStringLiteral("active");
    case ChannelStatus::Unresponsive: return QStringLiteral("unresponsive");
    }
    return {};
}
namespace {

// The well's name: edited in place; while not edited, a name longer than the field shows its
// start with "…" (the whole name is the tooltip).
class NameField : public QLineEdit {
public:
    NameField(const QString& text, const QColor& colour, QWidget* parent) : QLineEdit(text, parent), colour_(colour)
    {
        setToolTip(text);
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        const QRect area = contentsRect().adjusted(2, 0, -2, 0);
        // While focused, or when the name fits, the stock painting is used. Otherwise it is
        // skipped entirely and the elided text is drawn here with an explicit font and pen,
        // because the style sheet's colour does not reach this painter.
        if (hasFocus() || fontMetrics().horizontalAdvance(text()) <= area.width()) return QLineEdit::paintEvent(event);
        QPainter painter(this);
        painter.setFont(font());
        painter.setPen(colour_);
        painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter, fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
    }

public:
    void set_colour(const QColor& colour)
    {
        colour_ = colour;
        update();
    }

private:
    QColor colour_;
};

}  // namespace


ChannelListItem::ChannelListItem(int id, QColor c, QString grid, bool is_ir, QWidget* parent)
    : QFrame(parent), channel_id(id), color(std::move(c)), grid_name(std::move(grid)), is_ir_reader(is_ir)
{
    setFrameShape(QFrame::Box);
    setFrameShadow(QFrame::Plain);
    setContextMenuPolicy(Qt::CustomContextMenu);
    // A new menu is built at each request, so its entries match the state at that moment. popup()
    // returns at once, so the menu must outlive this handler and deletes itself on closing;
    // without that, closed menus would pile up as children of the item.
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        QMenu* menu = build_context_menu();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(mapToGlobal(pos));
    });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->setSpacing(2);
    collapsed_row_ = build_collapsed_row();
    layout->addWidget(collapsed_row_);
    panel_ = build_panel();
    panel_->setVisible(false);
    layout->addWidget(panel_);
    // Runs last because it writes to tag_label_ and copy_button_, which build_panel creates.
    set_ir_reader(is_ir_reader);
}

QWidget* ChannelListItem::build_collapsed_row()
{
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    visibility_button_ = new QPushButton(row);
    visibility_button_->setObjectName(QStringLiteral("visibility_button"));
    visibility_button_->setFixedSize(20, 20);
    visibility_button_->setCheckable(true);
    visibility_button_->setChecked(true);
    style_visibility_button();
    // clicked, unlike toggled, is not emitted by setChecked, so set_visible_state can move the
    // button without this handler sending visibility_changed a second time.
    connect(visibility_button_, &QPushButton::clicked, this, [this](bool checked) {
        is_visible = checked;
        style_visibility_button();
        emit visibility_changed(channel_id, is_visible);
    });
    name_input_ = new NameField(grid_name.isEmpty() ? QStringLiteral("Ch %1").arg(channel_id) : grid_name, color, row);
    name_input_->setObjectName(QStringLiteral("name_input"));
    name_input_->setFrame(false);
    name_input_->setFixedWidth(150);
    style_name();
    connect(name_input_, &QLineEdit::editingFinished, this, [this] {
        const QString name = name_input_->text().trimmed();
        name_input_->setCursorPosition(0);  // a long name shows its start, not its end
        name_input_->setToolTip(name_input_->text());
        if (!name.isEmpty()) emit name_changed(channel_id, name);
    });
    temp_badge_ = new TemperatureBadge(row);
    temp_badge_->setObjectName(QStringLiteral("temp_badge"));
    layout->addWidget(visibility_button_);
    layout->addWidget(name_input_);
    layout->addStretch();
    layout->addWidget(temp_badge_);
    return row;
}

QWidget* ChannelListItem::build_panel()
{
    auto* box = new QWidget(this);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(26, 4, 4, 4);
    layout->setSpacing(4);
    auto* tag_row = new QHBoxLayout();
    tag_label_ = new QLabel(QStringLiteral("Tag: --"), box);
    tag_label_->setObjectName(QStringLiteral("tag_label"));
    tag_label_->setStyleSheet(QStringLiteral("color: #666; font-size: 11px;"));
    copy_button_ = new QPushButton(QStringLiteral("📋"), box);
    copy_button_->setObjectName(QStringLiteral("copy_button"));
    copy_button_->setFixedSize(24, 24);
    copy_button_->setToolTip(QStringLiteral("Copy Tag ID"));
    connect(copy_button_, &QPushButton::clicked, this, [this] {
        // Nothing is copied for a missing, empty or N/A tag, the same cases in which show_tag
        // shows dashes, so the clipboard keeps its content.
        if (tag_id && !tag_id->isEmpty() && *tag_id != u"N/A") QApplication::clipboard()->setText(*tag_id);
    });
    tag_row->addWidget(tag_label_);
    tag_row->addWidget(copy_button_);
    tag_row->addStretch();
    layout->addLayout(tag_row);
    auto* caption = new QLabel(QStringLiteral("Annotations:"), box);
    caption->setStyleSheet(QStringLiteral("color: #666; font-size: 11px; margin-top: 4px;"));
    layout->addWidget(caption);
    annotations_label_ = new QLabel(QStringLiteral("No annotations"), box);
    annotations_label_->setObjectName(QStringLiteral("annotations_label"));
    annotations_label_->setWordWrap(true);
    annotations_label_->setStyleSheet(QStringLiteral("color: #444; font-size: 10px; margin-left: 8px;"));
    layout->addWidget(annotations_label_);
    auto* input_row = new QHBoxLayout();
    annotation_input = new QLineEdit(box);
    annotation_input->setObjectName(QStringLiteral("annotation_input"));
    annotation_input->setPlaceholderText(QStringLiteral("Add annotation..."));
    annotation_input->setStyleSheet(QStringLiteral("font-size: 11px;"));
    annotate_button_ = new QPushButton(QStringLiteral("✏️"), box);
    annotate_button_->setObjectName(QStringLiteral("annotate_button"));
    annotate_button_->setFixedSize(32, 32);
    annotate_button_->setToolTip(QStringLiteral("Add Annotation"));
    annotate_button_->setFlat(true);
    annotate_button_->setStyleSheet(
        QStringLiteral("QPushButton { background: transparent; border: none; font-size: 18px; }"
                       "QPushButton:hover { background: rgba(0,0,0,0.1); } QPushButton:pressed { background: rgba(0,0,0,0.2); }"));
    connect(annotation_input, &QLineEdit::returnPressed, this, &ChannelListItem::submit_annotation);
    connect(annotate_button_, &QPushButton::clicked, this, &ChannelListItem::submit_annotation);
    input_row->addWidget(annotation_input);
    input_row->addWidget(annotate_button_);
    layout->addLayout(input_row);
    return box;
}

QColor ChannelListItem::name_color() const { return readable_on(color, palette().color(QPalette::Window)); }

void ChannelListItem::style_name()
{
    const QColor shown = name_color();
    // The colour goes two ways: to the field for the elided text it paints itself, and to the
    // style sheet for the stock painting and the focus border. The cast holds because
    // build_collapsed_row creates name_input_ as a NameField.
    static_cast<NameField*>(name_input_)->set_colour(shown);
    name_input_->setStyleSheet(QStringLiteral("QLineEdit { color: %1; font-weight: bold; background: transparent; }"
                                              "QLineEdit:focus { background: white; border: 1px solid %1; border-radius: 2px; }")
                                   .arg(shown.name()));
}

void ChannelListItem::set_color(const QColor& colour)
{
    // An unchanged colour returns early, sparing two style sheets from being parsed again. The
    // badge is left alone, as its colours do not come from the channel's.
    if (!colour.isValid() || colour == color) return;
    color = colour;
    style_visibility_button();
    style_name();
}

void ChannelListItem::style_visibility_button()
{
    const QString c = color.name();
    visibility_button_->setStyleSheet(is_visible
                                          ? QStringLiteral("QPushButton { background: %1; border: 2px solid %1; border-radius: 10px; }"
                                                           "QPushButton:hover { border-color: #333; }")
                                                .arg(c)
                                          : QStringLiteral("QPushButton { background: white; border: 2px solid %1; border-radius: 10px; }"
                                                           "QPushButton:hover { background: #eee; }")
                                                .arg(c));
}

void ChannelListItem::set_calibration_status(ChannelStatus status)
{
    // Compared before and after, because a status matters to the badge only through shows_stale().
    // Going from Calibrating to Calibrated repaints nothing, and neither does turning Unresponsive
    // while stale_ is already set.
    const bool was_stale = shows_stale();
    current_status = status;
    if (shows_stale() != was_stale) show_temperature();
}

void ChannelListItem::set_stale(bool stale)
{
    if (stale == stale_) return;
    const bool was_stale = shows_stale();
    stale_ = stale;
    if (shows_stale() != was_stale) show_temperature();
}

// Two independent causes grey the badge, so clearing stale_ leaves it grey while the status is
// still Unresponsive.
bool ChannelListItem::shows_stale() const { return stale_ || current_status == ChannelStatus::Unresponsive; }

const QString& ChannelListItem::temperature_text(double celsius)
{
    // The text depends only on the value rounded to tenths (and whether it is below zero: "-0.0"); near a
    // rounding boundary it is always formatted afresh.
    const double tenths = celsius * 10, rounded = std::floor(tenths + 0.5);
    // 36.58 and 36.62 both round to 366 tenths and share the text 36.6°C, so the second call
    // reuses it. 36.55 sits on a boundary, where the scaled value and QString::number could round
    // differently, so it bypasses the cache. NaN and magnitudes from 100,000 up fail the first
    // test and are formatted each time.
    const bool clear = std::fabs(tenths) < 1e6 && std::fabs(std::fabs(tenths - std::floor(tenths)) - 0.5) > 1e-6;
    const std::pair<double, bool> key{rounded, celsius < 0};
    if (clear && shown_tenths_ == key) return shown_text_;
    shown_text_ = QString::number(celsius, 'f', 1) + QStringLiteral("°C");
    // An uncertain value empties the key, so the next call cannot match text made for another
    // value. The returned reference is to the member, so its text changes with the next call that
    // formats.
    shown_tenths_ = clear ? std::optional<std::pair<double, bool>>(key) : std::nullopt;
    return shown_text_;
}

void ChannelListItem::show_temperature()
{
    if (!current_temperature) {
        temp_badge_->set_look(QStringLiteral("--°C"), QColor(QStringLiteral("#ddd")), QColor(QStringLiteral("#666")));
        return;
    }
    if (shows_stale()) {
        temp_badge_->set_look(temperature_text(*current_temperature), QColor(QStringLiteral("#e0e0e0")), QColor(QStringLiteral("#757575")));
        temp_badge_->setToolTip(QStringLiteral("Not live: the last value received"));
        return;
    }
    if (!temp_badge_->toolTip().isEmpty()) temp_badge_->setToolTip(QString());  // each change is an event
    const Rgb fill = get_thermal_color(current_temperature, THERMAL_MIN_TEMP, THERMAL_MAX_TEMP);
    temp_badge_->set_look(temperature_text(*current_temperature), QColor(fill.red, fill.green, fill.blue),
                          use_white_text(fill) ? QColor(Qt::white) : QColor(Qt::black));
}

void ChannelListItem::show_tag()
{
    // An IR reader's label keeps the fixed text from set_ir_reader. The tag itself stays stored
    // and shows again after set_ir_reader(false).
    if (is_ir_reader) return;
    const bool known = tag_id && !tag_id->isEmpty() && *tag_id != u"N/A";
    tag_label_->setText(known ? QStringLiteral("Tag: ") + *tag_id : QStringLiteral("Tag: --"));
}

void ChannelListItem::update_display(const std::optional<QString>& tag, std::optional<double>, std::optional<double> temperature)
{
    // Runs for every sample of the well: only what changed is touched.
    const bool tag_changes = tag != tag_id;
    // The tag is compared before it is overwritten, and the label is touched only on a difference.
    // The temperature is passed on each time, since show_temperature reuses its cached text.
    tag_id = tag;
    current_temperature = temperature;
    if (tag_changes) show_tag();
    show_temperature();
}

// Clears the reading and the annotations but leaves the stale flag, the status, the name and the
// colour as they are.
void ChannelListItem::reset_display(const std::optional<QString>& tag)
{
    tag_id = tag;
    current_temperature.reset();
    show_tag();
    annotations.clear();
    annotations_label_->setText(QStringLiteral("No annotations"));
    show_temperature();
}

void ChannelListItem::update_annotations(const std::vector<std::pair<double, QString>>& list)
{
    annotations = list;
    if (list.empty()) {
        annotations_label_->setText(QStringLiteral("No annotations"));
        return;
    }
    QStringList lines;
    const std::size_t shown = std::min<std::size_t>(5, list.size());
    // Seven entries give "... (2 more)" and then entries 2 to 6 counting from zero: the last five
    // in the list's own order. shown never exceeds the size, so the start index cannot wrap below
    // zero.
    if (list.size() > 5) lines << QStringLiteral("... (%1 more)").arg(list.size() - 5);
    for (std::size_t i = list.size() - shown; i < list.size(); ++i)
        lines << QStringLiteral("[%1s] %2").arg(QString::number(list[i].first, 'f', 1), list[i].second);
    annotations_label_->setText(lines.join(u'\n'));
}

void ChannelListItem::set_ir_reader(bool is_ir)
{
    // Stored first, because show_tag returns early while is_ir_reader is true.
    is_ir_reader = is_ir;
    if (is_ir) tag_label_->setText(QStringLiteral("IR Sensor"));
    else
        show_tag();  // a new configuration keeps the tag the well already showed
    copy_button_->setVisible(!is_ir);
}

void ChannelListItem::set_grid_name(const QString& name)
{
    grid_name = name;
    // Signals are blocked so that a name set by code does not look like an edit to listeners of
    // the field. An empty name falls back to the channel number.
    const QSignalBlocker block(name_input_);
    name_input_->setText(name.isEmpty() ? QStringLiteral("Ch %1").arg(channel_id) : name);
    name_input_->setCursorPosition(0);
    name_input_->setToolTip(name_input_->text());
}

// Changes the visible text only: grid_name keeps its value, and an empty name is shown empty
// rather than replaced.
void ChannelListItem::show_name(const QString& name)
{
    const QSignalBlocker block(name_input_);
    name_input_->setText(name);
    name_input_->setCursorPosition(0);
    name_input_->setToolTip(name);
}

void ChannelListItem::set_expanded(bool expanded)
{
    is_expanded = expanded;
    panel_->setVisible(expanded);
}

void ChannelListItem::set_visible_state(bool visible)
{
    visibility_button_->setChecked(visible);
    is_visible = visible;
    style_visibility_button();
    // Emitted even when the state did not change, so a directly connected receiver that calls this
    // method again would recurse without end.
    emit visibility_changed(channel_id, is_visible);
}

// The field is cleared right after the signal, so a receiver must be connected directly; a queued
// one would find it empty. A receiver may already have emptied it through take_annotation_text,
// which does no harm.
void ChannelListItem::submit_annotation()
{
    if (annotation_input->text().trimmed().isEmpty()) return;
    emit annotate_requested(channel_id);  // receivers read the input before it is cleared
    annotation_input->clear();
}

void ChannelListItem::mousePressEvent(QMouseEvent* event)
{
    // collapsed_row_ is a direct child, so its geometry is in the same coordinates as the event. A
    // press in the open panel falls outside it and does not fold the item.
    if (event->button() == Qt::LeftButton && collapsed_row_->geometry().contains(event->position().toPoint()))
        toggle_expanded();
    QFrame::mousePressEvent(event);
}

void ChannelListItem::add_zero_menu(QMenu* menu)
{
    QMenu* zero = menu->addMenu(QStringLiteral("Zero to..."));
    if (!zero_targets_) {
        zero->setEnabled(false);
        return;
    }
    // Asked for at each menu build, so the list is current. Each handler below copies its id,
    // because targets is gone by the time an entry is chosen.
    const ZeroTargets targets = zero_targets_();
    bool listed = false;
    for (const auto& [id, name] : targets.block_refs) {
        connect(zero->addAction(name), &QAction::triggered, this, [this, id = id] { emit zero_to_requested(channel_id, id); });
        listed = true;
    }
    if (!targets.block_refs.empty() && !targets.active.empty()) zero->addSeparator();
    for (const auto& [id, name] : targets.active) {
        // The active list may contain this channel, which is skipped; if nothing else was listed,
        // a disabled entry says so.
        if (id == channel_id) continue;
        const QString label = name.isEmpty() ? QStringLiteral("Ch %1").arg(id) : name;
        connect(zero->addAction(label), &QAction::triggered, this, [this, id = id] { emit zero_to_requested(channel_id, id); });
        listed = true;
    }
    if (!listed) zero->addAction(QStringLiteral("No targets available"))->setEnabled(false);
}

void ChannelListItem::add_light_menu(QMenu* menu)
{
    QMenu* light = menu->addMenu(QStringLiteral("Light Controls (%1%)").arg(led_value));
    auto* row = new QWidget(light);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(10, 5, 10, 5);
    auto* slider = new QSlider(Qt::Horizontal, row);
    slider->setRange(0, 100);
    slider->setValue(led_value);
    slider->setFixedWidth(100);
    auto* value = new QLabel(QString::number(led_value), row);
    value->setFixedWidth(25);
    layout->addWidget(new QLabel(QStringLiteral("LED:"), row));
    layout->addWidget(slider);
    layout->addWidget(value);
    auto* action = new QWidgetAction(light);
    action->setDefaultWidget(row);
    light->addAction(action);
    // Connected after setValue, so opening the menu sends no led_changed; from then on each change
    // of the slider does. led_value remembers the level for the next menu, while the title keeps
    // the percentage from when it was built.
    connect(slider, &QSlider::valueChanged, this, [this, value](int v) {
        led_value = v;
        value->setText(QString::number(v));
        emit led_changed(channel_id, v);
    });
    light->addSeparator();
    connect(light->addAction(QStringLiteral("Blink")), &QAction::triggered, this, [this] { emit blink_requested(channel_id); });
    menu->addSeparator();
}

QMenu* ChannelListItem::build_context_menu()
{
    auto* menu = new QMenu(this);
    connect(menu->addAction(is_visible ? QStringLiteral("Hide Plot") : QStringLiteral("Show Plot")), &QAction::triggered, this,
            [this] { set_visible_state(!is_visible); });
    menu->addSeparator();
    if (!remote_) add_zero_menu(menu);
    // QMenu collapses neighbouring separators by default, so those around a skipped section leave
    // no double lines.
    menu->addSeparator();
    if (!is_ir_reader && !remote_) add_light_menu(menu);
    connect(menu->addAction(QStringLiteral("Export (CSV)...")), &QAction::triggered, this,
            [this] { emit export_requested(channel_id); });
    menu->addSeparator();
    if (!remote_) {
        connect(menu->addAction(QStringLiteral("Clear Data")), &QAction::triggered, this,
                [this] { emit clear_requested(channel_id); });
        menu->addSeparator();
    }
    connect(menu->addAction(QStringLiteral("Colour…")), &QAction::triggered, this, [this] { emit colour_requested(channel_id); });
    connect(menu->addAction(QStringLiteral("Reset Colours")), &QAction::triggered, this, &ChannelListItem::reset_colours_requested);
    connect(menu->addAction(QStringLiteral("Distinct Colours")), &QAction::triggered, this, &ChannelListItem::distinct_colours_requested);
    return menu;
}

// Locks name editing and hides annotation entry. The menu reads remote_ when it is built, so one
// already open keeps its entries.
void ChannelListItem::set_remote(bool remote)
{
    remote_ = remote;
    name_input_->setReadOnly(remote);
    annotation_input->setVisible(!remote);
    annotate_button_->setVisible(!remote);
}

void ChannelListItem::set_calibration_values(const std::optional<Calibration>& record)
{
    // Without a record the tooltip is removed, so one from an earlier calibration does not linger.
    if (!record) {
        tag_label_->setToolTip({});
        return;
    }
    const QString type = record->tag_type().isEmpty() ? QStringLiteral("unknown") : record->tag_type();
    tag_label_->setToolTip(QStringLiteral("Calibration: ") + type);
}

QString ChannelListItem::take_annotation_text()
{
    const QString text = annotation_input->text().trimmed();
    annotation_input->clear();
    return text;
}

}  // namespace vorin
