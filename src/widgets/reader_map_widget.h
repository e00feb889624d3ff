// A picture of the reader's plate: one coloured cell per well with its label and latest
// temperature, column numbers and row letters, and two small menus (LED brightness for all
// wells, block thermostat). It sends nothing to the reader; it emits signals.
#pragma once

#include <map>
#include <optional>

#include <QColor>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

namespace vorin {

class ThermalCell : public QFrame {
    Q_OBJECT
public:
    ThermalCell(int channel_id, QString label, QWidget* parent = nullptr);
    void set_temperature(std::optional<double> temperature, double min_temp, double max_temp,
                         std::optional<QColor> legend_color = std::nullopt);

    int channel_id() const { return channel_id_; }
    QString label() const { return label_; }
    std::optional<double> temperature() const { return temperature_; }
    QColor background_color() const { return background_color_; }
    QString temperature_text() const { return temp_label_->text(); }

signals:
    void clicked(int channel_id);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    const int channel_id_;
    const QString label_;
    std::optional<double> temperature_;
    QColor background_color_{220, 220, 220};
    QLabel* label_widget_;
    QLabel* temp_label_;
};

class ReaderMapWidget : public QFrame {
    Q_OBJECT
public:
    explicit ReaderMapWidget(QString reader_type = QStringLiteral("VORIN-4"), QWidget* parent = nullptr);

    void set_reader_type(const QString& reader_type);
    void set_ir_reader(bool is_ir);
    // A reader watched over a broker: the LED and thermostat controls are not offered.
    void set_remote(bool remote);
    void set_title(const QString& title) { title_label->setText(title); }
    void update_temperature(int channel_id, std::optional<double> temperature);
    void update_temperatures(const std::map<int, std::optional<double>>& temperatures);
    void set_block_temperature(std::optional<double> temperature) { block_temp = temperature; }
    void set_channel_color(int channel_id, const QColor& color);
    void set_channel_colors(const std::map<int, QColor>& colors);
    void set_led_brightness(int value) { led_brightness = value; }
    void set_temp_state(bool enabled, double target);
    void set_peltier_available(bool available);
    void set_temp_range(double temp_min, double temp_max) { temp_range = {temp_min, temp_max}; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {140, 100}; }

    // The pop-up menus, built anew at each opening (public so tests can inspect them).
    QMenu* build_led_menu();
    QMenu* build_thermo_menu();

    ThermalCell* cell(int channel_id) const;  // nullptr for a well the map does not show
    std::vector<int> cell_ids() const;
    std::optional<double> block_temperature() const { return block_temp; }
    int led_level() const { return led_brightness; }
    bool thermostat_on() const { return temp_enabled; }
    double thermostat_target() const { return temp_target; }

signals:
    void channel_clicked(int channel_id);
    void brightness_changed(int value);
    void temp_enable_changed(bool enabled);
    void temp_target_changed(double target);

private:
    std::pair<int, int> grid() const;  // (columns, rows)
    QString _channel_to_label(int channel_id) const;
    void _build_grid();
    void _refresh_cell_colors();
    void open_menu(QMenu* menu, QPushButton* anchor);

    QString reader_type;
    std::map<int, ThermalCell*> cells;
    std::map<int, std::optional<double>> temperatures;
    std::map<int, QColor> channel_colors;
    std::optional<double> block_temp;
    int led_brightness = 20;
    bool temp_enabled = false;
    double temp_target = 22.0;
    bool is_ir_reader = false;
    bool remote_ = false;
    std::pair<double, double> temp_range{15.0, 45.0};

    QLabel* title_label;
    QGridLayout* grid_layout;
    QPushButton* brightness_btn;
    QPushButton* thermo_btn;
};

}  // namespace vorin
