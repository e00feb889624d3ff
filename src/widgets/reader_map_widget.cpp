/*
 * Shows a reader's wells as clickable cells coloured by temperature or by a colour set per
 * channel, with buttons that open an LED menu and a temperature control menu. The widget keeps the
 * latest temperature and colour of each channel apart from the cells, so a grid rebuilt for
 * another reader type can be painted from them. The setters for temperatures and colours change
 * that store first and then push the result into the cells through ThermalCell::set_temperature.
 * Clicks and menu changes leave as signals. Each menu is built from the stored state when it opens
 * and writes the user's changes back to it.
 */
#include "reader_map_widget.h"

#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QSlider>
#include <QVBoxLayout>
#include <QWidgetAction>

#include "common/constants.h"
#include "common/thermal_color.h"

namespace vorin {
namespace {

const QString BUTTON_STYLE = QStringLiteral(
    "QPushButton { background: #f8f8f8; border: 1px solid #ccc; border-radius: 5px; min-height: 32px; padding: 0 6px; }"
    "QPushButton:hover { background: #e8e8e8; border-color: #999; }"
    "QPushButton:pressed { background: #d8d8d8; }");

// The #rrggbb form drops any alpha, so a translucent colour is painted opaque.
QString css(const QColor& c) { return c.name(QColor::HexRgb); }

// A menu row of (margins 10/5) widgets, as one embedded action.
QWidgetAction* embedded_row(QMenu* menu, std::initializer_list<QWidget*> widgets)
{
    // Ownership ends up with the menu: the layout makes the row the parent of the widgets, and the
    // action takes over the row. Callers can therefore pass widgets without a parent, and all of
    // them go when the menu is deleted.
    auto* row = new QWidget(menu);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(10, 5, 10, 5);
    for (QWidget* w : widgets) layout->addWidget(w);
    auto* action = new QWidgetAction(menu);
    action->setDefaultWidget(row);
    menu->addAction(action);
    return action;
}

}  // namespace

ThermalCell::ThermalCell(int id, QString text, QWidget* parent) : QFrame(parent), channel_id_(id), label_(std::move(text))
{
    setFrameShape(QFrame::Box);
    setFrameShadow(QFrame::Plain);
    setLineWidth(1);
    setMinimumSize(44, 36);
    setCursor(Qt::PointingHandCursor);
    // The style sheet in set_temperature selects by this name. QLabel is itself a QFrame, so a
    // plain QFrame rule would draw the border round the two labels as well.
    setObjectName(QStringLiteral("thermalCell"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(0);
    // Reads label_ because the text parameter was already moved from in the initializer list.
    label_widget_ = new QLabel(label_, this);
    label_widget_->setAlignment(Qt::AlignCenter);
    label_widget_->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 10px;"));
    temp_label_ = new QLabel(QStringLiteral("--"), this);
    temp_label_->setAlignment(Qt::AlignCenter);
    temp_label_->setStyleSheet(QStringLiteral("font-size: 9px;"));
    layout->addWidget(label_widget_);
    layout->addWidget(temp_label_);
}

void ThermalCell::set_temperature(std::optional<double> t, double min_temp, double max_temp,
                                  std::optional<QColor> legend_color)
{
    temperature_ = t;
    if (t) {
        const QString shown = QString::number(*t, 'f', 1) + QStringLiteral("°C");
        // Compared after rounding: 36.52 followed by 36.54 both read 36.5°C and leave the label
        // alone.
        if (temp_label_->text() != shown) temp_label_->setText(shown);
        const Rgb thermal = get_thermal_color(t, min_temp, max_temp);
        // The channel's own colour takes precedence over the thermal one, but only while there is
        // a temperature; without one the cell is grey whatever its colour.
        background_color_ = legend_color ? *legend_color : QColor(thermal.red, thermal.green, thermal.blue);
    } else {
        if (temp_label_->text() != u"--°C") temp_label_->setText(QStringLiteral("--°C"));
        background_color_ = QColor(220, 220, 220);
    }
    // Taken from the background finally chosen, so the text contrast also follows a channel
    // colour.
    const Rgb rgb{background_color_.red(), background_color_.green(), background_color_.blue()};
    const QString text = use_white_text(rgb) ? QStringLiteral("white") : QStringLiteral("black");
    const QString style = QStringLiteral("QFrame#thermalCell { background: %1; border: 1px solid #999; border-radius: 3px; }"
                                         "QLabel { color: %2; background: transparent; border: none; }")
                              .arg(css(background_color_), text);
    // Restyling is costly and the map refreshes every 100 ms: only a changed look is applied.
    if (style != styleSheet()) setStyleSheet(style);
}

void ThermalCell::mousePressEvent(QMouseEvent* event)
{
    // Emitted on the press, not the release. The base handler leaves the event ignored, so it goes
    // on to the parent widget.
    if (event->button() == Qt::LeftButton) emit clicked(channel_id_);
    QFrame::mousePressEvent(event);
}

ReaderMapWidget::ReaderMapWidget(QString type, QWidget* parent) : QFrame(parent), reader_type(std::move(type))
{
    setFrameShape(QFrame::Box);
    setFrameShadow(QFrame::Raised);
    setObjectName(QStringLiteral("readerMap"));
    setStyleSheet(QStringLiteral("QFrame#readerMap { background: #f5f5f5; border: 1px solid #ccc; border-radius: 6px; }"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(4);
    title_label = new QLabel(reader_type, this);
    title_label->setObjectName(QStringLiteral("title_label"));
    title_label->setAlignment(Qt::AlignCenter);
    title_label->setMaximumHeight(20);
    title_label->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 11px;"));
    layout->addWidget(title_label);
    auto* grid_row = new QHBoxLayout();
    grid_layout = new QGridLayout();
    grid_layout->setSpacing(2);
    grid_layout->setContentsMargins(0, 0, 0, 0);
    grid_row->addStretch();
    grid_row->addLayout(grid_layout);
    grid_row->addStretch();
    layout->addLayout(grid_row);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(4);
    brightness_btn = new QPushButton(QStringLiteral("💡 LED"), this);
    brightness_btn->setObjectName(QStringLiteral("brightness_btn"));
    brightness_btn->setToolTip(QStringLiteral("LED Brightness"));
    thermo_btn = new QPushButton(QStringLiteral("🌡️ Block Temp."), this);
    thermo_btn->setObjectName(QStringLiteral("thermo_btn"));
    thermo_btn->setToolTip(QStringLiteral("Temperature Control"));
    for (QPushButton* b : {brightness_btn, thermo_btn}) b->setStyleSheet(BUTTON_STYLE);
    buttons->addWidget(brightness_btn);
    buttons->addStretch();
    buttons->addWidget(thermo_btn);
    layout->addLayout(buttons);
    connect(brightness_btn, &QPushButton::clicked, this, [this] { open_menu(build_led_menu(), brightness_btn); });
    connect(thermo_btn, &QPushButton::clicked, this, [this] { open_menu(build_thermo_menu(), thermo_btn); });
    // Comes last because it fills grid_layout, which must exist by then, and resizes the widget to
    // suit the reader type.
    _build_grid();
}

std::pair<int, int> ReaderMapWidget::grid() const
{
    // Any type other than VORIN-4 gets the 24-well map, so an unknown name still yields a usable
    // grid.
    const ReaderGrid g = reader_type == u"VORIN-4" ? READER_MAP_VORIN_4 : READER_MAP_VORIN_24;
    return {g.cols, g.rows};
}

QString ReaderMapWidget::_channel_to_label(int channel_id) const
{
    const int cols = grid().first;
    return QString::fromStdString(well_grid_name(channel_id, cols));
}

void ReaderMapWidget::_build_grid()
{
    // Deletion is deferred because a cell may still be handling an event. Cells are met again in
    // the layout loop below, and calling deleteLater twice on one object is harmless. Clearing the
    // container at once keeps lookups from finding cells about to go.
    for (auto& [id, cell] : cells) cell->deleteLater();
    cells.clear();
    // takeAt hands over the layout item but does not delete its widget, so both are disposed of
    // here. The header labels are reached only this way, as they are not in cells.
    while (QLayoutItem* item = grid_layout->takeAt(0)) {
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    const auto [cols, rows] = grid();
    for (int c = 0; c < cols; ++c) {
        auto* header = new QLabel(QString::number(c + 1), this);
        header->setAlignment(Qt::AlignCenter);
        header->setStyleSheet(QStringLiteral("color: #666; font-size: 10px;"));
        grid_layout->addWidget(header, 0, c + 1);
    }
    for (int r = 0; r < rows; ++r) {
        auto* header = new QLabel(QString(QChar(u'A' + r)), this);
        header->setAlignment(Qt::AlignCenter);
        header->setStyleSheet(QStringLiteral("color: #666; font-size: 10px;"));
        grid_layout->addWidget(header, r + 1, 0);
        for (int c = 0; c < cols; ++c) {
            // Numbered along the rows: with 6 columns, row 1 and column 2 give id 8. The layout
            // position is one further each way, since row 0 and column 0 hold the headers.
            const int id = r * cols + c;
            auto* cell = new ThermalCell(id, _channel_to_label(id), this);
            connect(cell, &ThermalCell::clicked, this, &ReaderMapWidget::channel_clicked);
            grid_layout->addWidget(cell, r + 1, c + 1);
            cells[id] = cell;
        }
    }
    resize(sizeHint());
}

void ReaderMapWidget::_refresh_cell_colors()
{
    // Walks the cells, not the stored values, so readings for channels outside the present grid
    // are passed over. A channel with no entry is treated like one with an empty reading. The
    // fixed thermal limits keep a given temperature the same colour across cells and over time.
    for (auto& [id, cell] : cells) {
        const auto t = temperatures.find(id);
        const auto color = channel_colors.find(id);
        cell->set_temperature(t == temperatures.end() ? std::nullopt : t->second, THERMAL_MIN_TEMP, THERMAL_MAX_TEMP,
                              color == channel_colors.end() ? std::nullopt : std::optional<QColor>(color->second));
    }
}

void ReaderMapWidget::set_reader_type(const QString& type)
{
    if (type == reader_type) return;
    reader_type = type;
    _build_grid();
    // Handing the map to its own update changes no value and adds no key; it is done for the
    // refresh, because the new cells start without temperature or colour.
    update_temperatures(temperatures);
}

void ReaderMapWidget::set_ir_reader(bool is_ir)
{
    is_ir_reader = is_ir;
    // set_remote applies the same condition, so the two setters can be called in either order.
    brightness_btn->setVisible(!is_ir && !remote_);
}

void ReaderMapWidget::set_remote(bool remote)
{
    remote_ = remote;
    brightness_btn->setVisible(!is_ir_reader && !remote);
    // Hides the temperature button and clears temp_enabled. Going back to local does not show the
    // button again: that takes a call to set_peltier_available(true).
    if (remote) set_peltier_available(false);
}

void ReaderMapWidget::update_temperature(int channel_id, std::optional<double> temperature)
{
    // Stored even when the grid has no such cell, so the reading appears if a later reader type
    // includes the channel.
    temperatures[channel_id] = temperature;
    // Only this channel's inputs changed, so only its cell can look different.
    const auto cell = cells.find(channel_id);
    if (cell == cells.end()) return;
    const auto color = channel_colors.find(channel_id);
    cell->second->set_temperature(temperature, THERMAL_MIN_TEMP, THERMAL_MAX_TEMP,
                                  color == channel_colors.end() ? std::nullopt : std::optional<QColor>(color->second));
}

void ReaderMapWidget::update_temperatures(const std::map<int, std::optional<double>>& values)
{
    // Merges rather than replaces: a channel missing from values keeps its last reading, and an
    // explicit empty value is what greys it.
    for (const auto& [id, t] : values) temperatures[id] = t;
    _refresh_cell_colors();
}

void ReaderMapWidget::set_channel_color(int channel_id, const QColor& color)
{
    channel_colors[channel_id] = color;
    _refresh_cell_colors();
}

void ReaderMapWidget::set_channel_colors(const std::map<int, QColor>& colors)
{
    // Colours merge in the same way, with one refresh for the whole batch instead of one per
    // channel.
    for (const auto& [id, c] : colors) channel_colors[id] = c;
    _refresh_cell_colors();
}

void ReaderMapWidget::set_temp_state(bool enabled, double target)
{
    // Only stored, with no signal, so reporting a state here does not come back as a user request.
    // A menu already open keeps what it shows; the next one picks up the change.
    temp_enabled = enabled;
    temp_target = target;
}

void ReaderMapWidget::set_peltier_available(bool available)
{
    // Availability itself is not remembered, so a call made while remote has to be repeated once
    // the reader is local.
    thermo_btn->setVisible(available && !remote_);
    if (!available) temp_enabled = false;
}

QSize ReaderMapWidget::sizeHint() const
{
    const auto [cols, rows] = grid();
    // Allows 48 pixels for each column and row, headers included, plus margins, title and buttons.
    // A grid of 6 by 4 gives 352 by 310.
    return {(cols + 1) * 48 + 16, (rows + 1) * 48 + 70};
}

void ReaderMapWidget::open_menu(QMenu* menu, QPushButton* anchor)
{
    // The menus have this widget as parent, so without deletion on close each opening would leave
    // one more behind. popup returns at once, and the menu's signals arrive later.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(anchor->mapToGlobal(QPoint(0, anchor->height())));
}

QMenu* ReaderMapWidget::build_led_menu()
{
    auto* menu = new QMenu(this);
    auto* slider = new QSlider(Qt::Horizontal);
    // The range goes first because a slider's default maximum is 99, which would cut a stored
    // brightness of 100.
    slider->setRange(0, 100);
    slider->setValue(led_brightness);
    slider->setFixedWidth(100);
    auto* value = new QLabel(QString::number(led_brightness) + u'%');
    value->setFixedWidth(35);
    embedded_row(menu, {new QLabel(QStringLiteral("LED:")), slider, value});
    // Connected after the value is set, so opening the menu emits nothing. A slider tracks by
    // default, so dragging it emits at each step along the way.
    connect(slider, &QSlider::valueChanged, this, [this, value](int v) {
        led_brightness = v;
        value->setText(QString::number(v) + u'%');
        emit brightness_changed(v);
    });
    return menu;
}

QMenu* ReaderMapWidget::build_thermo_menu()
{
    auto* menu = new QMenu(this);
    // Read once at opening; the line does not follow later block temperatures. Its action is
    // disabled because it is a readout, not a choice.
    const QString block = block_temp ? QString::number(*block_temp, 'f', 1) + QStringLiteral("°C") : QStringLiteral("--°C");
    menu->addAction(QStringLiteral("Block: ") + block)->setEnabled(false);
    menu->addSeparator();
    QAction* enable = menu->addAction(QStringLiteral("Enable Temperature Control"));
    enable->setCheckable(true);
    // Set before connecting, so showing the stored state does not emit temp_enable_changed.
    enable->setChecked(temp_enabled);
    connect(enable, &QAction::toggled, this, [this](bool on) {
        temp_enabled = on;
        emit temp_enable_changed(on);
    });
    menu->addSeparator();
    auto* spin = new QDoubleSpinBox();
    spin->setObjectName(QStringLiteral("target_spinbox"));
    // The range must precede the value, which the box clamps to it. A stored target outside the
    // range is shown at the nearer end, while temp_target itself stays as it was until the user
    // edits the box.
    spin->setRange(temp_range.first, temp_range.second);
    spin->setDecimals(1);
    spin->setSingleStep(0.1);
    spin->setSuffix(QStringLiteral("°C"));
    spin->setValue(temp_target);  // filled before connecting: opening emits nothing
    embedded_row(menu, {new QLabel(QStringLiteral("Target:")), spin});
    // With the box's default keyboard tracking, typing emits for intermediate values too, not only
    // for the finished number.
    connect(spin, &QDoubleSpinBox::valueChanged, this, [this](double v) {
        temp_target = v;
        emit temp_target_changed(v);
    });
    return menu;
}

ThermalCell* ReaderMapWidget::cell(int channel_id) const
{
    // Gives null for an id outside the present grid. The pointer is good only until the next
    // _build_grid, which discards the cells.
    const auto found = cells.find(channel_id);
    return found == cells.end() ? nullptr : found->second;
}

std::vector<int> ReaderMapWidget::cell_ids() const
{
    std::vector<int> ids;
    for (const auto& [id, cell] : cells) ids.push_back(id);
    return ids;
}

}  // namespace vorin
