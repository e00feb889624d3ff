/*
 * Checks the channel list item, the temperature badge, the collapsible section, the reader map and
 * the real Qt prompts by driving them as a user would and reading back texts, colours and signals.
 * The widget tests call setters, trigger menu entries or click, then look at parts found by object
 * name and at signal spies. The prompt tests work the other way round: a polling timer is armed
 * first, the prompt call returns with its dialog open, and the timer's callback presses keys in it
 * while the test waits for the answer. The colour tests rest on CIELAB and CIEDE2000 arithmetic
 * written out here, which is itself checked against known pairs before it judges the palette.
 */
#include <array>
#include <cmath>
#include <QtTest>

#include <QColorDialog>
#include <QInputDialog>

#include <QMenu>
#include <QSlider>
#include <QDoubleSpinBox>
#include <QWidgetAction>

#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <QPainter>

#include "plotting/readable_colour.h"
#include "support/widget_parts.h"
#include "widgets/channel_list_item.h"
#include "widgets/collapsible_section.h"
#include "widgets/prompter.h"
#include "widgets/reader_map_widget.h"
#include "widgets/temperature_badge.h"

using namespace vorin;

using vorin::testing::part;

namespace {

// Flattens one level of a menu into strings a test can compare in one go: a separator becomes "|"
// and a disabled entry gets " (off)". A submenu appears by its title alone; its own entries need a
// second call.
QStringList entries(QMenu* menu)
{
    QStringList out;
    for (QAction* a : menu->actions()) out << (a->isSeparator() ? QStringLiteral("|") : a->text() + (a->isEnabled() ? "" : " (off)"));
    return out;
}

// Matches by prefix because a title may carry a changing value, as "Light Controls (50%)" does.
// Gives null when no submenu fits, so a test that uses the result directly relies on the entry
// being there.
QMenu* submenu(QMenu* menu, const QString& prefix)
{
    for (QAction* a : menu->actions())
        if (a->menu() && a->text().startsWith(prefix)) return a->menu();
    return nullptr;
}

// Needs the exact text and looks at this level only, not into submenus; null when there is none.
// Triggering a disabled action emits nothing, so a test that expects a signal also shows that the
// entry is enabled.
QAction* action(QMenu* menu, const QString& text)
{
    for (QAction* a : menu->actions())
        if (a->text() == text) return a;
    return nullptr;
}

}  // namespace

// CIEDE2000 colour difference of two CIELAB colours (Sharma, Wu and Dalal's formulation).
double ciede2000(const std::array<double, 3>& lab1, const std::array<double, 3>& lab2)
{
    // The formula is written in degrees while the C++ functions take radians, so each angle passes
    // through these two.
    const auto rad = [](double deg) { return deg * M_PI / 180.0; };
    const auto deg = [](double r) { return r * 180.0 / M_PI; };
    const auto [L1, a1, b1] = lab1;
    const auto [L2, a2, b2] = lab2;
    const double Cb = (std::hypot(a1, b1) + std::hypot(a2, b2)) / 2;
    // G stretches a* for colours near grey and fades out for strong ones: it nears 0.5 at a mean
    // chroma of 0, is about 0.146 at 25, and goes towards 0 far above that.
    const double G = 0.5 * (1 - std::sqrt(std::pow(Cb, 7) / (std::pow(Cb, 7) + std::pow(25.0, 7))));
    const double a1p = (1 + G) * a1, a2p = (1 + G) * a2;
    const double C1p = std::hypot(a1p, b1), C2p = std::hypot(a2p, b2);
    // atan2 gives -180 to 180 degrees; adding 360 and taking the remainder brings that to 0 up to
    // 360, so -90 becomes 270. A pure grey has no hue and counts as 0.
    const auto hue = [&deg](double b, double a) { return a == 0 && b == 0 ? 0.0 : std::fmod(deg(std::atan2(b, a)) + 360.0, 360.0); };
    const double h1p = hue(b1, a1p), h2p = hue(b2, a2p);
    // The hue difference goes the short way round the circle: from 350 to 10 the plain difference
    // is -340, which becomes 20. When either colour is grey the product of the chromas is 0 and so
    // is the difference.
    double dh = C1p * C2p == 0 ? 0 : h2p - h1p;
    if (dh > 180) dh -= 360;
    if (dh < -180) dh += 360;
    // dH is a length, not an angle: the hue step is scaled by the chroma of both colours, so the
    // same angle counts for less between pale colours.
    const double dL = L2 - L1, dC = C2p - C1p, dH = 2 * std::sqrt(C1p * C2p) * std::sin(rad(dh / 2));
    const double Lb = (L1 + L2) / 2, Cbp = (C1p + C2p) / 2;
    // With a grey among the two, the sum stays as it is: the grey's hue is 0, so the sum is the
    // other colour's hue.
    double hb = h1p + h2p;
    // The mean hue must lie on the short arc between the two. For 350 and 30 the plain mean of 190
    // would be on the far side; they are more than 180 apart and add up to 380, so the result is
    // (380 - 360) / 2 = 10.
    if (C1p * C2p != 0) hb = std::abs(h1p - h2p) <= 180 ? (h1p + h2p) / 2 : h1p + h2p < 360 ? (h1p + h2p + 360) / 2 : (h1p + h2p - 360) / 2;
    const double T = 1 - 0.17 * std::cos(rad(hb - 30)) + 0.24 * std::cos(rad(2 * hb)) + 0.32 * std::cos(rad(3 * hb + 6)) -
                     0.20 * std::cos(rad(4 * hb - 63));
    // A bell curve around hue 275, in the blues: 30 degrees at its centre and practically nothing
    // far from it. It feeds Rt below, which is why only bluish pairs are much affected by the
    // cross term.
    const double dtheta = 30 * std::exp(-std::pow((hb - 275) / 25, 2));
    const double Rc = 2 * std::sqrt(std::pow(Cbp, 7) / (std::pow(Cbp, 7) + std::pow(25.0, 7)));
    // The weights shrink differences that are harder to see. Sl is 1 at mean lightness 50 and
    // grows to about 1.75 at 100, so a lightness step between two very light colours counts for
    // less.
    const double Sl = 1 + 0.015 * std::pow(Lb - 50, 2) / std::sqrt(20 + std::pow(Lb - 50, 2));
    const double Sc = 1 + 0.045 * Cbp, Sh = 1 + 0.015 * Cbp * T;
    const double Rt = -std::sin(rad(2 * dtheta)) * Rc;
    // The last term can be negative, because Rt, dC and dH carry signs; the signs of dC and dH
    // therefore have to survive until here, and both must be taken in the same direction, second
    // colour minus first.
    return std::sqrt(std::pow(dL / Sl, 2) + std::pow(dC / Sc, 2) + std::pow(dH / Sh, 2) + Rt * (dC / Sc) * (dH / Sh));
}

// sRGB (D65) to CIELAB.
std::array<double, 3> lab_of(const QColor& c)
{
    // Undoes the sRGB transfer curve, since the matrix below holds for linear light only. Channels
    // come as 0 to 1; the straight piece covers the darkest values, up to 0.04045.
    const auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    const double r = linear(c.redF()), g = linear(c.greenF()), b = linear(c.blueF());
    // Each sum is divided by the reference white's value, so white gives 1 for x, y and z, hence
    // L* = 100 and a* and b* of about 0. The middle row adds up to 1 already and needs no
    // division.
    const double x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047;
    const double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
    const double z = (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / 1.08883;
    // A cube root, with a straight line near black where the root would be too steep. The pieces
    // meet at 216/24389, where both give 24/116, about 0.207, so there is no jump between very
    // dark colours.
    const auto f = [](double t) { return t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116; };
    return {116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
}

// Qt Test finds the private slots through the meta-object and runs them in the order declared
// here. A slot ending in _data fills the table for the test of the same name, which then runs once
// a row, with cleanup() after each run. A new test needs its declaration here, or it is not run.
class TestWidgets : public QObject {
    Q_OBJECT
private slots:
    // A closed prompt deletes itself at the next turn of the event loop: each test ends with
    // those turns taken, so no dialog outlives its test.
    void cleanup() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
    void real_question_box_keys_data();
    void real_question_box_keys();
    void real_message_box_text_can_be_updated_while_open();
    void real_block_temperature_dialog_data();
    void real_block_temperature_dialog();
    void real_menu_choice();
    void real_file_dialogs();
    void real_number_and_colour_dialogs();
    void badge_text_and_colour_data();
    void badge_text_and_colour();
    void badge_text_follows_every_sample();
    void badge_paints_its_fill_after_each_change();
    void tag_label_and_infrared_items();
    void annotations_show_the_last_five();
    void names_stay_readable_in_any_colour();
    void distinct_colours_are_far_apart();
    void zero_to_menu_lists_targets();
    void light_controls_follow_the_led_value();
    void hide_plot_entry_acts_like_the_disc();
    void name_edits_emit_only_non_blank_names();
    void section_collapse_count_and_widgets();
    void reader_map_grid_and_buttons();
    void reader_map_menus();
};

void TestWidgets::badge_text_and_colour_data()
{
    // Column names and types must match the QFETCH lines of the test, which looks them up by name
    // at run time.
    QTest::addColumn<double>("celsius");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("fill");
    QTest::addColumn<QString>("ink");
    // The rows pin three points of the thermal scale, blue at 20, green at 25 and red at 31.2,
    // along with the ink that goes with each fill: black on the bright green, white on the two
    // darker ones.
    QTest::newRow("25") << 25.0 << "25.0°C" << "#00ff00" << "black";
    QTest::newRow("20") << 20.0 << "20.0°C" << "#0000ff" << "white";
    QTest::newRow("31.2") << 31.2 << "31.2°C" << "#ff0000" << "white";
}

void TestWidgets::badge_text_and_colour()
{
    QFETCH(double, celsius);
    QFETCH(QString, text);
    QFETCH(QString, fill);
    QFETCH(QString, ink);
    ChannelListItem item(0, Qt::red, "A1");
    item.update_display(QStringLiteral("T1"), 1000.0, celsius);
    QCOMPARE(part<TemperatureBadge>(item, "temp_badge")->text(), text);
    QCOMPARE(part<TemperatureBadge>(item, "temp_badge")->fill(), QColor(fill));
    QCOMPARE(part<TemperatureBadge>(item, "temp_badge")->ink(), QColor(ink));
    // The same item is used again, so this shows that losing the temperature clears the value, the
    // fill and the ink of the earlier sample instead of leaving them on show.
    item.update_display(QStringLiteral("T1"), std::nullopt, std::nullopt);
    QCOMPARE(part<TemperatureBadge>(item, "temp_badge")->text(), QStringLiteral("--°C"));
    QCOMPARE(part<TemperatureBadge>(item, "temp_badge")->fill(), QColor("#ddd"));
    QCOMPARE(part<TemperatureBadge>(item, "temp_badge")->ink(), QColor("#666"));
}

// The badge keeps its text while new samples round to the same tenth: every sample of a
// stream (around zero, at rounding boundaries, large and odd values) still shows exactly the
// formatted value.
void TestWidgets::badge_text_follows_every_sample()
{
    // One item takes the whole stream, because a text kept by mistake can only show up when a
    // value follows another one.
    ChannelListItem item(0, Qt::red, "A1");
    std::vector<double> values{
        0.04,      -0.04,     -0.0,  0.0,        0.05,       0.15,     0.25,         24.95,
        24.949999, 24.950001, -3.25, -3.2500001, 1e7 + 0.05, 12345.67, std::nan(""), std::numeric_limits<double>::infinity(),
        25.0};
    // A slow wave of 0.3 around 25 with a small sawtooth of up to 0.048 on top: neighbours often
    // share a tenth and often cross into the next, which exercises both keeping and replacing the
    // text.
    for (int i = 0; i < 400; ++i) values.push_back(25 + 0.3 * std::sin(i * 0.37) + (i % 13) * 0.004);
    for (double v : values) {
        item.update_display(QStringLiteral("T1"), 1000.0, v);
        // The expected text is formatted from the value itself, so NaN and infinity need no case
        // of their own.
        QCOMPARE(part<TemperatureBadge>(item, "temp_badge")->text(), QString::number(v, 'f', 1) + QStringLiteral("°C"));
    }
}

// The badge's rounded fill is drawn once per colour and size: each change of colour, size or
// scale shows at once, and the picture is the rounded rect drawn directly (within rounding).
void TestWidgets::badge_paints_its_fill_after_each_change()
{
    TemperatureBadge badge;
    badge.resize(60, 22);
    // Draws the expected picture. The image has size times ratio pixels and carries that ratio, so
    // the painter still works in the badge's own units: 80 by 30 at ratio 2 gives 160 by 60
    // pixels, with the corner radius still 4 units.
    const auto reference = [&](const QColor& fill, qreal ratio) {
        QImage image((QSizeF(badge.size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        // The corners outside the rounded rect show the window colour, so the reference starts
        // from the badge's own palette.
        image.fill(badge.palette().color(QPalette::Window));
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(badge.rect(), 4, 4);
        return image;
    };
    // Allows each colour channel to be off by 2, for edge pixels blended in a different order. A
    // difference in size fails at once, which also keeps pixel() within both images.
    const auto close_to = [](const QImage& a, const QImage& b) {
        if (a.size() != b.size()) return false;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) {
                const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                if (std::abs(qRed(p) - qRed(q)) > 2 || std::abs(qGreen(p) - qGreen(q)) > 2 || std::abs(qBlue(p) - qBlue(q)) > 2)
                    return false;
            }
        return true;
    };
    for (const QColor& fill : {QColor(Qt::red), QColor(Qt::blue), QColor(10, 200, 90)}) {
        // The text is empty so that no letters cover the fill. The badge is the same one each
        // time, so a picture kept from the last colour would fail the comparison.
        badge.set_look(QString(), fill, Qt::black);
        // grab() uses the widget's device pixel ratio, so comparing with a reference at ratio 1
        // expects an unscaled screen.
        const QImage shown = badge.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QVERIFY(close_to(shown, reference(fill, 1)));
        // The middle pixel has to match exactly; the tolerance above is meant for the edges.
        QCOMPARE(QColor(shown.pixel(shown.width() / 2, shown.height() / 2)), fill);
    }
    // Only the size changes here, not the look: the badge has to redraw its last colour, (10, 200,
    // 90), for the new rect.
    badge.resize(80, 30);
    QImage shown = badge.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QVERIFY(close_to(shown, reference(QColor(10, 200, 90), 1)));
    // The same badge painted onto a target with twice the pixels. A picture kept from ratio 1
    // would be stretched, and its blurred edges would differ from the reference.
    QImage at_two(badge.size() * 2, QImage::Format_ARGB32_Premultiplied);
    at_two.setDevicePixelRatio(2);
    at_two.fill(badge.palette().color(QPalette::Window));
    badge.render(&at_two);
    QVERIFY(close_to(at_two.convertToFormat(QImage::Format_ARGB32_Premultiplied), reference(QColor(10, 200, 90), 2)));
}

void TestWidgets::tag_label_and_infrared_items()
{
    ChannelListItem item(0, Qt::red, "A1");
    item.update_display(QStringLiteral("3F2A9C"), std::nullopt, std::nullopt);
    QCOMPARE(part<QLabel>(item, "tag_label")->text(), QStringLiteral("Tag: 3F2A9C"));
    // "N/A" counts as no tag: the label shows dashes instead of the word.
    item.update_display(QStringLiteral("N/A"), std::nullopt, std::nullopt);
    QCOMPARE(part<QLabel>(item, "tag_label")->text(), QStringLiteral("Tag: --"));
    ChannelListItem ir(1, Qt::blue, "A2", true);
    ir.update_display(QStringLiteral("IR_AVG"), std::nullopt, 24.0);
    QCOMPARE(part<QLabel>(ir, "tag_label")->text(), QStringLiteral("IR Sensor"));
    // isHidden() and not isVisible(): the item is never shown in this test, so isVisible() would
    // be false for each of its parts, while isHidden() tells whether this one was hidden on
    // purpose.
    QVERIFY(part<QPushButton>(ir, "copy_button")->isHidden());
    // The caller owns the menu that build_context_menu() returns, hence the unique_ptr here and in
    // the other tests.
    std::unique_ptr<QMenu> menu(ir.build_context_menu());
    QVERIFY(!submenu(menu.get(), "Light Controls"));
    // The whole list, in order, so an entry added to or moved in the menu needs a change here.
    // "Zero to..." is off because no targets callback was set.
    QCOMPARE(entries(menu.get()), (QStringList{"Hide Plot", "|", "Zero to... (off)", "|", "Export (CSV)...", "|", "Clear Data", "|",
                                               "Colour…", "Reset Colours", "Distinct Colours"}));
}

void TestWidgets::annotations_show_the_last_five()
{
    ChannelListItem item(0, Qt::red);
    std::vector<std::pair<double, QString>> notes;
    // Seven notes at 12.345, 22.345 up to 72.345 s. The last five start with the third, whose
    // 32.345 is shown as 32.3, and the two left out are counted in the first line.
    for (int i = 1; i <= 7; ++i) notes.emplace_back(i * 10 + 2.345, QStringLiteral("n%1").arg(i));
    item.update_annotations(notes);
    QCOMPARE(part<QLabel>(item, "annotations_label")->text(), QStringLiteral("... (2 more)\n[32.3s] n3\n[42.3s] n4\n[52.3s] n5\n[62.3s] n6\n[72.3s] n7"));
    item.reset_display();
    QCOMPARE(part<QLabel>(item, "annotations_label")->text(), QStringLiteral("No annotations"));
    // The receiver reads the input while the signal is delivered; the input is cleared afterwards.
    QString seen;
    connect(&item, &ChannelListItem::annotate_requested, this, [&] { seen = part<QLineEdit>(item, "annotation_input")->text(); });
    part<QLineEdit>(item, "annotation_input")->setText("  start heating ");
    part<QPushButton>(item, "annotate_button")->click();
    // The text reaches the receiver untrimmed; taking the spaces off is left to it.
    QCOMPARE(seen, QStringLiteral("  start heating "));
    QVERIFY(part<QLineEdit>(item, "annotation_input")->text().isEmpty());
    part<QLineEdit>(item, "annotation_input")->setText("   ");
    // Emptied first, so that an unwanted signal would show: the receiver would then store the
    // three spaces.
    seen.clear();
    part<QPushButton>(item, "annotate_button")->click();
    QVERIFY(seen.isEmpty());
}

void TestWidgets::names_stay_readable_in_any_colour()
{
    // The palette's lightest colours (D3's yellow among them) and a dark one.
    for (const char* colour : {"#FFEB3B", "#CDDC39", "#00E676", "#FFC107", "#00BCD4", "#1A237E"}) {
        ChannelListItem item(0, QColor(colour), "D3");
        const QColor background = item.palette().color(QPalette::Window);
        QVERIFY2(contrast_ratio(item.name_color(), background) >= 3.0, colour);
        QVERIFY2(contrast_ratio(item.name_color(), Qt::white) >= 3.0, colour);  // the field's background while edited
        // The colour may be changed only when it needs to be: one that already reaches a contrast
        // of 3 on the item's background has to come back unaltered.
        if (contrast_ratio(QColor(colour), background) >= 3.0) QCOMPARE(item.name_color(), QColor(colour));  // readable: kept
    }
    // A chosen colour reaches the disc and the name.
    ChannelListItem item(0, Qt::red, "A1");
    item.set_color(QColor("#FFEB3B"));
    QCOMPARE(item.line_color(), QColor("#FFEB3B"));
    QVERIFY(part<QLineEdit>(item, "name_input")->styleSheet().contains(item.name_color().name()));
    QVERIFY(part<QPushButton>(item, "visibility_button")->styleSheet().contains("#ffeb3b"));
    QVERIFY(readable_on(QColor(Qt::yellow), Qt::black) == QColor(Qt::yellow));  // on a dark ground, light stays
}

void TestWidgets::zero_to_menu_lists_targets()
{
    ChannelListItem item(0, Qt::red, "A1");
    std::unique_ptr<QMenu> plain(item.build_context_menu());
    // Without a callback the submenu is still there, only disabled, so the lookup does not give
    // null.
    QVERIFY(!submenu(plain.get(), "Zero to...")->isEnabled());
    ZeroTargets targets{{{0, "A1"}, {1, "A2"}}, {{100, "BlockRef00"}}};
    // The lambda holds a reference to `targets`, so the assignment further down reaches the next
    // menu without setting the callback again. That works only if the item asks for its targets
    // each time a menu is built.
    item.set_zero_targets_callback([&] { return targets; });
    std::unique_ptr<QMenu> menu(item.build_context_menu());
    QMenu* zero = submenu(menu.get(), "Zero to...");
    // The second list comes first, then a separator, then the first list without A1, as a channel
    // cannot be zeroed to itself.
    QCOMPARE(entries(zero), (QStringList{"BlockRef00", "|", "A2"}));
    QSignalSpy spy(&item, &ChannelListItem::zero_to_requested);
    action(zero, "A2")->trigger();
    // The arguments are the item's own channel, 0, and the id of the target, 1.
    QCOMPARE(spy.takeFirst(), (QVariantList{0, 1}));
    // Only the item itself is left, which is not offered, so a disabled line stands in for an
    // empty submenu.
    targets = {{{0, "A1"}}, {}};
    std::unique_ptr<QMenu> alone(item.build_context_menu());
    QCOMPARE(entries(submenu(alone.get(), "Zero to...")), QStringList{"No targets available (off)"});
}

void TestWidgets::light_controls_follow_the_led_value()
{
    ChannelListItem item(4, Qt::red);
    QSignalSpy led(&item, &ChannelListItem::led_changed);
    item.set_led_value(50);
    // A value set from the program is not reported back as a change; the signal is for what the
    // user does with the slider.
    QCOMPARE(led.size(), 0);
    std::unique_ptr<QMenu> menu(item.build_context_menu());
    QMenu* light = submenu(menu.get(), "Light Controls");
    // Index 4, because "Hide Plot", a separator, "Zero to..." and another separator come before
    // it.
    QCOMPARE(menu->actions()[4]->text(), QStringLiteral("Light Controls (50%)"));
    auto* slider = light->findChild<QSlider*>();
    QCOMPARE(slider->value(), 50);
    slider->setValue(52);
    QCOMPARE(led.takeFirst(), (QVariantList{4, 52}));
    QCOMPARE(item.led_level(), 52);
    QSignalSpy blink(&item, &ChannelListItem::blink_requested);
    action(light, "Blink")->trigger();
    QCOMPARE(blink.size(), 1);
}

void TestWidgets::hide_plot_entry_acts_like_the_disc()
{
    ChannelListItem item(2, Qt::red);
    QSignalSpy spy(&item, &ChannelListItem::visibility_changed);
    std::unique_ptr<QMenu> menu(item.build_context_menu());
    action(menu.get(), "Hide Plot")->trigger();
    QCOMPARE(spy.takeFirst(), (QVariantList{2, false}));
    QVERIFY(!part<QPushButton>(item, "visibility_button")->isChecked());
    // A second menu is needed because the wording is chosen when the menu is built, from the
    // visibility at that moment.
    std::unique_ptr<QMenu> again(item.build_context_menu());
    QVERIFY(action(again.get(), "Show Plot"));
    part<QPushButton>(item, "visibility_button")->click();
    QCOMPARE(spy.takeFirst(), (QVariantList{2, true}));
}

void TestWidgets::name_edits_emit_only_non_blank_names()
{
    ChannelListItem item(0, Qt::red, "A1");
    QSignalSpy spy(&item, &ChannelListItem::name_changed);
    part<QLineEdit>(item, "name_input")->setText("  Sample 1 ");
    // Emitted by hand, since the item is never shown and its field cannot lose the focus in the
    // usual way.
    emit part<QLineEdit>(item, "name_input")->editingFinished();
    QCOMPARE(spy.takeFirst(), (QVariantList{0, QString("Sample 1")}));
    part<QLineEdit>(item, "name_input")->setText("   ");
    emit part<QLineEdit>(item, "name_input")->editingFinished();
    // The earlier signal was taken out of the spy, so 0 means that the blank name sent nothing.
    QCOMPARE(spy.size(), 0);
    item.set_grid_name("B2");
    QCOMPARE(part<QLineEdit>(item, "name_input")->text(), QStringLiteral("B2"));
    QCOMPARE(spy.size(), 0);
    QCOMPARE(part<QLineEdit>(item, "name_input")->width(), 150);
    // A name longer than the field: after editing, the field shows its start, the tooltip all of it.
    const QString long_name = QStringLiteral("Lysozyme 5 mM, inhibitor \"batch 7\"");
    part<QLineEdit>(item, "name_input")->setText(long_name);
    // The cursor is put at the end first; otherwise finding it at 0 would not show that the item
    // moved it there.
    part<QLineEdit>(item, "name_input")->setCursorPosition(long_name.size());
    emit part<QLineEdit>(item, "name_input")->editingFinished();
    QCOMPARE(part<QLineEdit>(item, "name_input")->cursorPosition(), 0);
    QCOMPARE(part<QLineEdit>(item, "name_input")->toolTip(), long_name);
    item.set_grid_name(QStringLiteral("Another long name for a well, batch 12"));
    QCOMPARE(part<QLineEdit>(item, "name_input")->cursorPosition(), 0);
    QCOMPARE(part<QLineEdit>(item, "name_input")->toolTip(), QStringLiteral("Another long name for a well, batch 12"));
    QVERIFY(part<QLineEdit>(item, "name_input")->styleSheet().contains("QLineEdit:focus { background: white; border: 1px solid #ff0000; border-radius: 2px; }"));
    ChannelListItem unnamed(7, Qt::blue, QString());
    QCOMPARE(part<QLineEdit>(unnamed, "name_input")->text(), QStringLiteral("Ch 7"));  // the fallback name
}

void TestWidgets::section_collapse_count_and_widgets()
{
    CollapsibleSection section("Active");
    QSignalSpy spy(&section, &CollapsibleSection::collapsed_changed);
    // A new section is already open, so this changes nothing and must not emit.
    section.set_collapsed(false);
    QCOMPARE(spy.size(), 0);
    // The header reacts to the right button as well as the left.
    QTest::mouseClick(part<QFrame>(section, "sectionHeader"), Qt::RightButton);
    QVERIFY(section.is_collapsed());
    QCOMPARE(part<QLabel>(section, "arrow_label")->text(), QStringLiteral("▶"));
    QCOMPARE(spy.takeFirst(), QVariantList{true});
    section.set_count(3);
    QVERIFY(part<QLabel>(section, "count_label")->styleSheet().contains("#4CAF50"));
    section.set_count(0);
    QVERIFY(part<QLabel>(section, "count_label")->styleSheet().contains("#999"));
    auto* a = new QLabel("a");
    auto* b = new QLabel("b");
    section.add_widget(a);
    section.add_widget(b);
    QCOMPARE(section.widget_count(), 2);
    // The number shown comes from set_count() alone: adding two widgets leaves the 0 set before.
    QCOMPARE(part<QLabel>(section, "count_label")->text(), QStringLiteral("0"));
    section.remove_widget(a);
    // A removed widget is handed back without a parent, so the caller must delete it, and the
    // section's destructor no longer does. clear_widgets() below follows the same rule.
    QVERIFY(!a->parent());
    QCOMPARE(section.widget_count(), 1);
    delete a;
    section.clear_widgets();
    QVERIFY(!b->parent());
    delete b;
}

void TestWidgets::reader_map_grid_and_buttons()
{
    ReaderMapWidget map;
    QCOMPARE(map.sizeHint(), QSize(160, 214));
    QCOMPARE(map.minimumSizeHint(), QSize(140, 100));
    // Given before the reader type is set, so the value has to outlive the rebuild of the cells in
    // the next line.
    map.update_temperature(3, 24.0);
    map.set_reader_type("VORIN-24");
    QCOMPARE(map.cell_ids().size(), std::size_t(24));
    QCOMPARE(map.cell(0)->label(), QStringLiteral("A1"));
    // Ids run along rows of six: 6 is row 1, column 0, hence B1, and 23 is row 3, column 5, hence
    // D6.
    QCOMPARE(map.cell(6)->label(), QStringLiteral("B1"));
    QCOMPARE(map.cell(23)->label(), QStringLiteral("D6"));
    QCOMPARE(map.sizeHint(), QSize(352, 310));
    QCOMPARE(*map.cell(3)->temperature(), 24.0);  // stored temperatures come back after a rebuild
    // 24 lies four fifths of the way from 20 (blue) to 25 (green), which fits a green of 204 and a
    // blue of 51.
    QCOMPARE(map.cell(3)->background_color(), QColor(0, 204, 51));  // thermal colour without a legend colour
    map.set_channel_color(3, QColor("#1A237E"));
    QCOMPARE(map.cell(3)->background_color(), QColor("#1A237E"));
    map.update_temperatures({{3, std::nullopt}});
    QCOMPARE(map.cell(3)->temperature_text(), QStringLiteral("--°C"));
    // Grey wins over the legend colour set above as soon as the cell has no temperature.
    QCOMPARE(map.cell(3)->background_color(), QColor(220, 220, 220));
    QSignalSpy clicks(&map, &ReaderMapWidget::channel_clicked);
    // The right click comes first, so the single signal counted below can only be the left click
    // if the count and the id both hold.
    QTest::mouseClick(map.cell(7), Qt::RightButton);
    QTest::mouseClick(map.cell(7), Qt::LeftButton);
    QCOMPARE(clicks.size(), 1);
    QCOMPARE(clicks[0][0].toInt(), 7);
    map.set_temp_state(true, 30.0);
    map.set_peltier_available(false);
    QVERIFY(part<QPushButton>(map, "thermo_btn")->isHidden());
    // Losing the Peltier also switches the thermostat off, and its return must not switch it on
    // again: heating starts only when asked for anew.
    QVERIFY(!map.thermostat_on());
    map.set_peltier_available(true);
    QVERIFY(!part<QPushButton>(map, "thermo_btn")->isHidden());
    QVERIFY(!map.thermostat_on());
    map.set_ir_reader(true);
    QVERIFY(part<QPushButton>(map, "brightness_btn")->isHidden());
}

void TestWidgets::reader_map_menus()
{
    ReaderMapWidget map;
    std::unique_ptr<QMenu> thermo(map.build_thermo_menu());
    QCOMPARE(thermo->actions()[0]->text(), QStringLiteral("Block: --°C"));
    map.set_block_temperature(23.46);
    map.set_temp_state(false, 50.0);
    QSignalSpy target(&map, &ReaderMapWidget::temp_target_changed);
    std::unique_ptr<QMenu> again(map.build_thermo_menu());
    QCOMPARE(again->actions()[0]->text(), QStringLiteral("Block: 23.5°C"));
    auto* spin = again->findChild<QDoubleSpinBox*>();
    QCOMPARE(spin->value(), 45.0);  // clamped to the range; the stored target is untouched
    QCOMPARE(map.thermostat_target(), 50.0);
    // Building the menu puts 45 into the spin box, and this clamping must not be reported as a new
    // target chosen by the user.
    QCOMPARE(target.size(), 0);
    spin->setValue(37.5);
    QCOMPARE(target.takeFirst(), QVariantList{37.5});
    QSignalSpy enable(&map, &ReaderMapWidget::temp_enable_changed);
    action(again.get(), "Enable Temperature Control")->trigger();
    QCOMPARE(enable.takeFirst(), QVariantList{true});
    QVERIFY(map.thermostat_on());
    QSignalSpy brightness(&map, &ReaderMapWidget::brightness_changed);
    std::unique_ptr<QMenu> led(map.build_led_menu());
    auto* slider = led->findChild<QSlider*>();
    QCOMPARE(slider->value(), 20);
    slider->setValue(21);
    slider->setValue(22);
    // Each step of the slider is passed on; two moves give two signals, not one for the last
    // value.
    QCOMPARE(brightness.size(), 2);
    QCOMPARE(map.led_level(), 22);
}

namespace {

// Once a widget of type W shows (modal, or a pop-up), runs `act` on it (a key press, say).
template <typename W>
void when_shown(std::function<void(W*)> act)
{
    // Polls on the event loop every 10 ms, so the call returns at once and can be made before the
    // prompt opens. `act` runs later, often with references to the test's locals, so the test has
    // to wait for the answer before it returns. If no such widget appears, nothing is called and
    // the test's own wait runs out.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, act] {
        W* w = qobject_cast<W*>(QApplication::activeModalWidget());
        // Menus are pop-ups and not modal widgets, so they are found only here.
        if (!w) w = qobject_cast<W*>(QApplication::activePopupWidget());
        if (!w || !w->isVisible()) return;
        poll->deleteLater();
        // Stopped before `act` runs: a key press may process events, and a timer still running
        // could then call `act` a second time. The delete is deferred because this code runs
        // inside the timer's own signal.
        poll->stop();
        act(w);
    });
    poll->start(10);
}

void when_a_box_shows(std::function<void(QMessageBox*)> act) { when_shown<QMessageBox>(std::move(act)); }

// What a prompt answered, once it has: prompts return at once and answer when they close.
template <typename T>
struct Answer {
    // Empty means "not answered yet", which is not the same as an answer of false, an empty path
    // or an empty optional.
    std::optional<T> value;
    std::function<void(T)> callback()
    {
        // Captures `this`, so the Answer must stay in place and alive until the prompt has closed.
        return [this](T v) { value = std::move(v); };
    }
};

}  // namespace

void TestWidgets::real_question_box_keys_data()
{
    QTest::addColumn<bool>("default_accept");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("Return with No as default") << false << int(Qt::Key_Return) << false;
    QTest::newRow("Return with Yes as default") << true << int(Qt::Key_Return) << true;
    // Yes is the default in this row, so a refusal shows that Escape does not simply press the
    // default button.
    QTest::newRow("Escape") << true << int(Qt::Key_Escape) << false;
}

void TestWidgets::real_question_box_keys()
{
    QFETCH(bool, default_accept);
    QFETCH(int, key);
    QFETCH(bool, accepted);
    QtPrompter prompter;
    QStringList buttons;
    when_a_box_shows([&](QMessageBox* box) {
        for (QAbstractButton* b : box->buttons()) buttons << b->text();
        QTest::keyClick(box, Qt::Key(key));
    });
    Answer<bool> answer;
    prompter.question(nullptr, "Clear All Data", "Sure?", "Yes", "No", false,
                      default_accept ? Prompter::Default::Accept : Prompter::Default::Reject, answer.callback());
    QVERIFY(!answer.value);  // the call returned with the box open: no loop of its own
    QTRY_VERIFY(answer.value);
    QCOMPARE(*answer.value, accepted);
    // The order of the buttons depends on the platform's style, so they are compared sorted.
    buttons.sort();
    QCOMPARE(buttons, (QStringList{"No", "Yes"}));
}

void TestWidgets::real_message_box_text_can_be_updated_while_open()
{
    QtPrompter prompter;
    QString shown;
    int closed = 0;
    prompter.message(nullptr, Prompter::Icon::Warning, "Device Error", "Overtemp", false, [&] { ++closed; });
    // The same message again while it shows raises that box; it does not stack a second.
    prompter.message(nullptr, Prompter::Icon::Warning, "Device Error", "Overtemp", false, [&] { ++closed; });
    QTRY_VERIFY(QApplication::activeModalWidget());
    const auto boxes = [] {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets()) n += qobject_cast<QMessageBox*>(w) && w->isVisible();
        return n;
    };
    QCOMPARE(boxes(), 1);
    when_a_box_shows([&](QMessageBox* box) {
        // The title picks the box: an update for another title must leave this one alone. The text
        // is read after both calls and before Return closes the box.
        prompter.update_open_message("Other", "not this one");
        prompter.update_open_message("Device Error", "Overtemp\n\n2 more");
        shown = box->text();
        QTest::keyClick(box, Qt::Key_Return);
    });
    QTRY_COMPARE(closed, 2);  // both callers hear that the box closed
    QCOMPARE(shown, QStringLiteral("Overtemp\n\n2 more"));
    QTRY_COMPARE(boxes(), 0);
    prompter.update_open_message("Device Error", "after it closed");  // nothing open: nothing happens
}

void TestWidgets::real_block_temperature_dialog_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("chosen");
    QTest::newRow("Set") << "Set" << true;
    QTest::newRow("Return presses Set") << "Return" << true;
    QTest::newRow("Not Now") << "Not Now" << false;
    QTest::newRow("Escape") << "Escape" << false;
}

void TestWidgets::real_block_temperature_dialog()
{
    // Within this test `action` is the row's string and hides the menu helper of the same name.
    QFETCH(QString, action);
    QFETCH(bool, chosen);
    QtPrompter prompter;
    QString title;
    when_shown<QDialog>([&](QDialog* dialog) {
        title = dialog->windowTitle();
        // Differs from the 25 the prompt starts with, so an answer of 31.5 can only come from the
        // box.
        dialog->findChild<QDoubleSpinBox*>()->setValue(31.5);
        if (action == "Return" || action == "Escape") {
            QTest::keyClick(dialog, action == "Return" ? Qt::Key_Return : Qt::Key_Escape);
            return;
        }
        for (QPushButton* b : dialog->findChildren<QPushButton*>())
            if (b->text() == action) b->click();
    });
    Answer<std::optional<double>> value;
    prompter.block_temperature(nullptr, 15, 45, 25, value.callback());
    QTRY_VERIFY(value.value);
    QCOMPARE(title, QStringLiteral("Set Experiment Temperature"));
    // Two optionals in one: the outer one says that the prompt has answered, the inner one whether
    // a temperature was chosen.
    QCOMPARE(value.value->has_value(), chosen);
    if (chosen) QCOMPARE(**value.value, 31.5);
}

void TestWidgets::real_menu_choice()
{
    QtPrompter prompter;
    QWidget anchor;
    anchor.show();
    when_shown<QMenu>([](QMenu* menu) {
        // The first Down selects the first entry and the second Down the next, so Return picks
        // index 1.
        QTest::keyClick(menu, Qt::Key_Down);
        QTest::keyClick(menu, Qt::Key_Down);
        QTest::keyClick(menu, Qt::Key_Return);
    });
    Answer<int> chosen;
    prompter.choose(&anchor, {"VORIN-1  (Bluetooth)", "/dev/ttyACM0  (USB)"}, {}, chosen.callback());
    QTRY_VERIFY(chosen.value);
    QCOMPARE(*chosen.value, 1);
    when_shown<QMenu>([](QMenu* menu) { QTest::keyClick(menu, Qt::Key_Escape); });
    Answer<int> dismissed;
    prompter.choose(&anchor, {"VORIN-1  (Bluetooth)"}, {}, dismissed.callback());
    QTRY_VERIFY(dismissed.value);
    // Closing the menu without a choice still answers, with -1, so the caller is not left waiting.
    QCOMPARE(*dismissed.value, -1);
}

void TestWidgets::real_file_dialogs()
{
    QTemporaryDir dir;
    QFile existing(dir.filePath("run.csv"));
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.close();
    QtPrompter prompter;
    auto type_and_accept = [](const QString& name) {
        // The name is copied into the returned callback, which runs long after this call has
        // ended.
        return [name](QFileDialog* dialog) {
            // This is the object name Qt gives the name field of its own file dialog; a native
            // dialog has no such child.
            auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
            edit->setText(name);
            QTest::keyClick(edit, Qt::Key_Return);
        };
    };
    QString proposed_name;
    when_shown<QFileDialog>([&](QFileDialog* dialog) {
        proposed_name = dialog->findChild<QLineEdit*>("fileNameEdit")->text();
        // No file of this name exists in the fresh folder, so no question about overwriting gets
        // in the way.
        type_and_accept("new.csv")(dialog);
    });
    // The callback of save_file takes two arguments, path and filter, so Answer does not fit here.
    std::optional<std::pair<QString, QString>> saved;
    prompter.save_file(nullptr, "Save", dir.filePath("suggested.csv"), "CSV Files (*.csv)",
                       [&](const QString& path, const QString& filter) { saved.emplace(path, filter); });
    QTRY_VERIFY(saved);
    QCOMPARE(proposed_name, QStringLiteral("suggested.csv"));  // the proposed name, ready to edit
    QCOMPARE(saved->first, dir.filePath("new.csv"));
    QCOMPARE(saved->second, QStringLiteral("CSV Files (*.csv)"));
    when_shown<QFileDialog>(type_and_accept("run.csv"));
    Answer<QString> opened;
    prompter.open_file(nullptr, "Load", dir.path(), "CSV Files (*.csv)", opened.callback());
    QTRY_VERIFY(opened.value);
    QCOMPARE(*opened.value, dir.filePath("run.csv"));
    when_shown<QFileDialog>([](QFileDialog* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); });
    Answer<QString> cancelled;
    prompter.open_file(nullptr, "Load", dir.path(), "CSV Files (*.csv)", cancelled.callback());
    QTRY_VERIFY(cancelled.value);
    // Cancelling answers with an empty path instead of not answering at all.
    QVERIFY(cancelled.value->isEmpty());
}

void TestWidgets::real_number_and_colour_dialogs()
{
    QtPrompter prompter;
    QString label;
    when_shown<QInputDialog>([&](QInputDialog* dialog) {
        label = dialog->labelText();
        dialog->setDoubleValue(2.5);
        dialog->accept();
    });
    Answer<std::optional<double>> number;
    prompter.number(nullptr, "Time Window", "Show the last (minutes):", 10, 0.1, 43200, 1, number.callback());
    QTRY_VERIFY(number.value);
    QCOMPARE(*number.value, std::optional<double>(2.5));
    QCOMPARE(label, QStringLiteral("Show the last (minutes):"));
    when_shown<QInputDialog>([](QInputDialog* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); });
    Answer<std::optional<double>> no_number;
    prompter.number(nullptr, "Time Window", "Show the last (minutes):", 10, 0.1, 43200, 1, no_number.callback());
    QTRY_VERIFY(no_number.value);
    // The prompt has answered, but with no number: the outer optional is set and the inner one is
    // empty.
    QVERIFY(!*no_number.value);
    when_shown<QColorDialog>([](QColorDialog* dialog) {
        dialog->setCurrentColor(QColor("#123456"));
        dialog->accept();
    });
    Answer<std::optional<QColor>> colour;
    prompter.colour(nullptr, "Colour of A2", Qt::red, colour.callback());
    QTRY_VERIFY(colour.value);
    QCOMPARE(*colour.value, std::optional<QColor>(QColor("#123456")));
    when_shown<QColorDialog>([](QColorDialog* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); });
    Answer<std::optional<QColor>> no_colour;
    prompter.colour(nullptr, "Colour of A2", Qt::red, no_colour.callback());
    QTRY_VERIFY(no_colour.value);
    QVERIFY(!*no_colour.value);
}

// Writes the main() that creates the application object and runs the slots of TestWidgets. The
// test defined after it is still included, since the class has already declared it.
QTEST_MAIN(TestWidgets)
void TestWidgets::distinct_colours_are_far_apart()
{
    // The difference formula against published pairs of Sharma, Wu and Dalal's test data.
    QVERIFY(std::abs(ciede2000({50, 2.6772, -79.7751}, {50, 0, -82.7485}) - 2.0425) < 1e-4);
    // This pair and the one before are blues with hues close to 270, where the rotation term
    // matters; the next one differs in lightness, chroma and hue together.
    QVERIFY(std::abs(ciede2000({50, -1.3802, -84.2814}, {50, 0, -82.7485}) - 1.0000) < 1e-4);
    QVERIFY(std::abs(ciede2000({50, 2.5, 0}, {73, 25, -18}) - 27.1492) < 1e-4);
    double closest = 1e9;
    for (int i = 0; i < 24; ++i) {
        // The palette has 24 colours and then starts again, so well 24 has the colour of well 0.
        QCOMPARE(distinct_well_colour(i + 24), distinct_well_colour(i));
        QVERIFY2(contrast_ratio(distinct_well_colour(i), Qt::white) >= 1.5, qPrintable(distinct_well_colour(i).name()));
        // Starting at i + 1 compares each pair once, 24 * 23 / 2 = 276 in all, and keeps the
        // smallest difference.
        for (int j = i + 1; j < 24; ++j) closest = std::min(closest, ciede2000(lab_of(distinct_well_colour(i)), lab_of(distinct_well_colour(j))));
    }
    // Prints the smallest difference when it falls short, which tells how far a changed palette is
    // from the limit.
    QVERIFY2(closest >= 12.0, qPrintable(QString::number(closest)));
}

#include "test_widgets.moc"
