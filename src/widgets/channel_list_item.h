// One channel's entry in the sidebar: visibility disc, editable name, temperature badge, and a
// panel with the tag, the latest annotations and an annotation input; a context menu with
// visibility, zero-to, LED controls, export and clear. It shows the channel's calibration
// status. Every user action leaves as a signal.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "channels/calibration.h"
#include "channels/channel_status.h"
#include "widgets/temperature_badge.h"

class QMenu;

namespace vorin {

// Targets of "Zero to...": active channels (id → name, empty name for none) and block references.
struct ZeroTargets {
    std::map<int, QString> active;
    std::map<int, QString> block_refs;
};

// "not_calibrated", "calibrating", "calibrated", "active", "unresponsive" (diagnostics, test messages).
QString status_text(ChannelStatus status);

class ChannelListItem : public QFrame {
    Q_OBJECT
public:
    ChannelListItem(int channel_id, QColor color, QString grid_name = {}, bool is_ir_reader = false,
                    QWidget* parent = nullptr);

    void update_display(const std::optional<QString>& tag_id, std::optional<double> frequency,
                        std::optional<double> temperature);
    void reset_display(const std::optional<QString>& tag_id = std::nullopt);
    void update_annotations(const std::vector<std::pair<double, QString>>& annotations);
    void set_led_value(int value) { led_value = value; }
    // Shows the record's type beside the tag (its tooltip).
    void set_calibration_values(const std::optional<Calibration>& record);
    void set_calibration_status(ChannelStatus status);
    // The newest value is no longer live (its reader stopped, went offline or its link went):
    // the badge keeps it, greyed, so it is never read as a live value. An unresponsive channel
    // is shown so too.
    void set_stale(bool stale);
    bool shows_stale() const;
    void set_ir_reader(bool is_ir);
    void set_grid_name(const QString& name);
    // Shows `name` in the name field (the channel's own name, when it has one).
    void show_name(const QString& name);
    void set_expanded(bool expanded);
    void toggle_expanded() { set_expanded(!is_expanded); }
    void set_zero_targets_callback(std::function<ZeroTargets()> callback) { zero_targets_ = std::move(callback); }
    void set_visible_state(bool visible);  // as a click on the visibility disc
    // The well's colour: its disc, and its name (darkened where the colour itself would not
    // read against the item).
    void set_color(const QColor& colour);
    QColor name_color() const;
    // A reader watched over a broker: what would act on the reader or its run (LED, blink,
    // zeroing, clearing, naming, notes) is left out; showing, colours and export stay.
    void set_remote(bool remote);
    // Built anew at each opening (public so tests can inspect it).
    QMenu* build_context_menu();

    int id() const { return channel_id; }
    QColor line_color() const { return color; }
    QString grid_label() const { return grid_name; }
    bool shown() const { return is_visible; }  // its visibility disc is on
    int led_level() const { return led_value; }
    bool expanded() const { return is_expanded; }
    ChannelStatus status() const { return current_status; }
    std::optional<QString> shown_tag() const { return tag_id; }
    // The annotation typed in the panel, trimmed; the field is emptied.
    QString take_annotation_text();

signals:
    void visibility_changed(int channel_id, bool visible);
    void clear_requested(int channel_id);
    void annotate_requested(int channel_id);
    void led_changed(int channel_id, int value);
    void export_requested(int channel_id);
    void zero_to_requested(int channel_id, int target_id);
    void blink_requested(int channel_id);
    void name_changed(int channel_id, const QString& name);
    void colour_requested(int channel_id);
    void reset_colours_requested();
    void distinct_colours_requested();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    QWidget* build_collapsed_row();
    QWidget* build_panel();
    void style_visibility_button();
    void style_name();
    void show_temperature();
    const QString& temperature_text(double celsius);
    void show_tag();
    void submit_annotation();
    void add_zero_menu(QMenu* menu);
    void add_light_menu(QMenu* menu);

    QWidget* collapsed_row_ = nullptr;
    std::function<ZeroTargets()> zero_targets_;
    const int channel_id;
    QColor color;
    QString grid_name;
    bool is_visible = true;
    int led_value = 20;
    bool is_expanded = false;
    std::optional<double> current_temperature;
    // The badge's text and the tenths it shows (a new sample mostly shows the same text).
    QString shown_text_;
    std::optional<std::pair<double, bool>> shown_tenths_;
    std::optional<QString> tag_id;
    std::vector<std::pair<double, QString>> annotations;
    bool is_ir_reader;
    bool remote_ = false;
    ChannelStatus current_status = ChannelStatus::NotCalibrated;

    QPushButton* visibility_button_;
    QLineEdit* name_input_;
    TemperatureBadge* temp_badge_;
    bool stale_ = false;
    QWidget* panel_;
    QLabel* tag_label_;
    QPushButton* copy_button_;
    QLabel* annotations_label_;
    QLineEdit* annotation_input;
    QPushButton* annotate_button_;

    QString last_emitted_name_;
};

}  // namespace vorin
