// The widget tree, toolbar, graph toolbar, menus and the save shortcut.
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QVBoxLayout>
#include <qcustomplot.h>

#include "app/main_window.h"
#include "app/reader_connection.h"
#include "plotting/legend_columns.h"
#include "plotting/tick_labels.h"
#include "widgets/collapsible_section.h"
#include "widgets/reader_map_widget.h"

namespace vorin {
namespace {

const QString TOOLBAR_BUTTON_STYLE = QStringLiteral(
    "QPushButton { background: #f8f8f8; border: 1px solid #ccc; border-radius: 6px; font-size: 13px; padding: 0 12px; "
    "min-height: 40px; }"
    "QPushButton:hover { background: #e8e8e8; border-color: #999; } QPushButton:pressed { background: #d8d8d8; }");
const QString CHECKABLE_STYLE = QStringLiteral(
    "QPushButton { background: #f8f8f8; border: 1px solid #ccc; border-radius: 4px; font-size: 12px; padding: 3px 10px; }"
    "QPushButton:checked { background: #1976D2; color: white; border: 1px solid #1565C0; }");
const QString MENU_STYLE = QStringLiteral(
    "QMenu { border: 1px solid #ccc; border-radius: 4px; background: #f8f8f8; padding: 4px 0; }"
    "QMenu::item { padding: 8px 20px; font-size: 13px; } QMenu::item:selected { background: #e0e8f8; color: #1565C0; }");

QFrame* separator(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setFixedWidth(2);
    return line;
}

QLabel* caption(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(QStringLiteral("font-size: 12px; color: #555;"));
    return label;
}

}  // namespace

QString rescan_menu_style() { return MENU_STYLE; }

void MainWindow::_setup_ui()
{
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(5, 5, 5, 5);
    layout->setSpacing(5);
    layout->addLayout(_create_toolbar_layout());
    auto* splitter = new QSplitter(Qt::Horizontal, central);
    layout->addWidget(splitter, 1);
    _setup_sidebar();
    splitter->addWidget(sidebar_widget);

    graph_container = new QWidget(splitter);
    graph_container_layout = new QVBoxLayout(graph_container);
    graph_container_layout->setContentsMargins(0, 0, 0, 0);
    graph_container_layout->addLayout(_setup_graph_toolbar());
    _setup_graph_widget();
    graph_container_layout->addWidget(global_graph_widget, 1);
    array_widget = new QCustomPlot(graph_container);
    array_widget->setBackground(Qt::white);
    array_widget->plotLayout()->clear();
    array_widget->setAutoAddPlottableToLegend(false);
    array_widget->setPlottingHint(QCP::phFastPolylines, true);
    connect(array_widget, &QCustomPlot::beforeReplot, this, &MainWindow::fit_array_labels);
    array_widget->setVisible(false);
    setup_array_zoom();
    graph_container_layout->addWidget(array_widget, 1);
    setup_follow_controls();
    for (QCustomPlot* plot : {global_graph_widget, array_widget})
        connect(plot, &QCustomPlot::afterReplot, this, &MainWindow::place_follow_controls);

    reader_map = new ReaderMapWidget(reader_type, sidebar_widget);
    connect(reader_map, &ReaderMapWidget::channel_clicked, this, &MainWindow::_on_reader_map_channel_clicked);
    connect(reader_map, &ReaderMapWidget::brightness_changed, this, &MainWindow::on_global_led_changed);
    connect(reader_map, &ReaderMapWidget::temp_enable_changed, this, &MainWindow::on_target_temp_enable_changed);
    connect(reader_map, &ReaderMapWidget::temp_target_changed, this, &MainWindow::_on_reader_map_temp_changed);
    sidebar_layout->addWidget(reader_map);
    reader_map->setVisible(false);

    splitter->addWidget(graph_container);
    splitter->setSizes({280, 1000});
    splitter->setStretchFactor(1, 1);
    setCentralWidget(central);
    setStatusBar(new QStatusBar(this));
    connect(this, &MainWindow::update_status_bar, statusBar(), [this](const QString& text) { statusBar()->showMessage(text); });
    journal_warning_ = new QLabel(QStringLiteral("⚠ Run not protected"), this);
    journal_warning_->setObjectName(QStringLiteral("journal_warning"));
    journal_warning_->setStyleSheet(QStringLiteral("color: #B71C1C; font-weight: bold; padding: 0 6px;"));
    journal_warning_->hide();
    statusBar()->addPermanentWidget(journal_warning_);
    _setup_menu_bar();
}

QHBoxLayout* MainWindow::_create_toolbar_layout()
{
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    auto button = [&](const QString& label, const QString& tip) {
        auto* b = new QPushButton(label);
        b->setToolTip(tip);
        b->setMinimumHeight(40);
        b->setStyleSheet(TOOLBAR_BUTTON_STYLE);
        row->addWidget(b);
        return b;
    };
    global_save_button = button(QStringLiteral("💾  Save"), QStringLiteral("Save data to CSV file (Ctrl+S)"));
    pause_button = button(QStringLiteral("⏸  Pause"), QStringLiteral("Pause data collection"));
    clear_button = button(QStringLiteral("🗑  Clear"), QStringLiteral("Clear all collected data"));
    rescan_button = button(QStringLiteral("🔌  Rescan"), QStringLiteral("Rescan for connected reader"));
    analysis_button = button(QStringLiteral("📊  Analysis  ▾"), QStringLiteral("Open an analysis window"));
    connect(global_save_button, &QPushButton::clicked, this, &MainWindow::save_all_channels_to_folder);
    connect(pause_button, &QPushButton::clicked, this, &MainWindow::toggle_pause);
    connect(clear_button, &QPushButton::clicked, this, &MainWindow::clear_all_data);
    connect(rescan_button, &QPushButton::clicked, this, [this] { connection_->rescan_for_reader(); });
    analysis_menu = new QMenu(this);
    analysis_menu->setStyleSheet(MENU_STYLE);
    connect(analysis_menu->addAction(QStringLiteral("🔋  Energy Analysis")), &QAction::triggered, this,
            &MainWindow::_open_energy_analysis);
    connect(analysis_button, &QPushButton::clicked, this, [this] {
        analysis_menu->exec(analysis_button->mapToGlobal(QPoint(0, analysis_button->height())));
    });
    row->addStretch();
    return row;
}

void MainWindow::_setup_sidebar()
{
    sidebar_widget = new QWidget();
    sidebar_widget->setFixedWidth(280);
    sidebar_layout = new QVBoxLayout(sidebar_widget);
    sidebar_layout->setContentsMargins(5, 5, 5, 5);
    sidebar_layout->setSpacing(5);
    auto* scroll = new QScrollArea(sidebar_widget);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    sidebar_channels_layout = new QVBoxLayout(content);
    sidebar_channels_layout->setContentsMargins(0, 0, 0, 0);
    sidebar_channels_layout->setSpacing(5);
    active_section = new CollapsibleSection(QStringLiteral("Active"), content);
    active_section->set_count(0);
    inactive_section = new CollapsibleSection(QStringLiteral("Inactive"), content);
    inactive_section->set_count(0);
    inactive_section->set_collapsed(true);
    sidebar_channels_layout->addWidget(active_section);
    sidebar_channels_layout->addWidget(inactive_section);
    sidebar_channels_layout->addStretch();
    scroll->setWidget(content);
    sidebar_layout->addWidget(scroll, 1);
}

QHBoxLayout* MainWindow::_setup_graph_toolbar()
{
    graph_toolbar_layout = new QHBoxLayout();
    graph_toolbar_layout->setSpacing(6);
    graph_toolbar_layout->setContentsMargins(2, 2, 2, 2);
    single_view_btn = new QPushButton(QStringLiteral("Single"));
    array_view_btn = new QPushButton(QStringLiteral("Array"));
    array_scale_btn = new QPushButton(QStringLiteral("Uniform Scale"));
    for (QPushButton* b : {single_view_btn, array_view_btn, array_scale_btn}) {
        b->setCheckable(true);
        b->setStyleSheet(CHECKABLE_STYLE);
    }
    single_view_btn->setChecked(true);
    array_scale_btn->setChecked(true);
    array_scale_btn->setToolTip(QStringLiteral("Toggle uniform/individual Y-axis scaling across subplots"));
    array_scale_btn->setVisible(false);
    avg_spinbox = new QSpinBox();
    avg_spinbox->setRange(0, 600);
    avg_spinbox->setSingleStep(1);
    avg_spinbox->setSuffix(QStringLiteral(" s"));
    avg_spinbox->setSpecialValueText(QStringLiteral("Off"));
    avg_spinbox->setFixedWidth(80);
    avg_spinbox->setToolTip(QStringLiteral("Smooth displayed data over N seconds (0 = off)"));
    connect(single_view_btn, &QPushButton::clicked, this, [this] { _switch_plot_view(PlotView::Single); });
    connect(array_view_btn, &QPushButton::clicked, this, [this] { _switch_plot_view(PlotView::Array); });
    connect(array_scale_btn, &QPushButton::clicked, this, [this] { _toggle_array_scale(); });
    connect(avg_spinbox, &QSpinBox::valueChanged, this, [this](int v) { _on_avg_seconds_changed(v); });
    graph_toolbar_layout->addWidget(caption(QStringLiteral("View:"), nullptr));
    graph_toolbar_layout->addWidget(single_view_btn);
    graph_toolbar_layout->addWidget(array_view_btn);
    graph_toolbar_layout->addWidget(separator(nullptr));
    graph_toolbar_layout->addWidget(caption(QStringLiteral("Avg:"), nullptr));
    graph_toolbar_layout->addWidget(avg_spinbox);
    graph_toolbar_layout->addWidget(separator(nullptr));
    graph_toolbar_layout->addWidget(array_scale_btn);
    graph_toolbar_layout->addStretch();
    return graph_toolbar_layout;
}

void MainWindow::_setup_graph_widget()
{
    global_graph_widget = new QCustomPlot(graph_container);
    QCustomPlot* plot = global_graph_widget;
    plot->setBackground(Qt::white);
    plot->setAutoAddPlottableToLegend(false);
    plot->setNoAntialiasingOnDrag(true);
    plot->setPlottingHint(QCP::phFastPolylines, true);  // 2 px lines without the costly join geometry
    plot->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    connect(plot, &QCustomPlot::beforeReplot, this, &MainWindow::keep_annotations_inside);
    plot->plotLayout()->insertRow(0);
    auto* title = new QCPTextElement(plot, QStringLiteral("All Channels"), QFont(QStringLiteral("sans"), 14));
    title->setTextColor(QColor(QStringLiteral("#1565C0")));
    plot->plotLayout()->addElement(0, 0, title);
    QFont axis_font;
    axis_font.setPixelSize(12);
    for (QCPAxis* axis : {plot->xAxis, plot->yAxis}) {
        axis->setLabelFont(axis_font);
        axis->setLabelColor(QColor(QStringLiteral("#1565C0")));  // the title's blue: one blue for the plot
        axis->grid()->setVisible(true);
        use_even_decimals(axis);
    }
    plot->yAxis->setLabel(QStringLiteral("Temperature (°C)"));
    plot->xAxis->setLabel(QStringLiteral("Time (s)"));
    plot->legend->setVisible(false);  // shown once it has entries
    keep_legend_entries_visible(plot, LegendPlace::Beside, 1);  // beside the data, never over the live edge
    setup_zoom_and_follow(plot);
}

void MainWindow::_setup_shortcuts()
{
    save_shortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+S")), this);
    save_shortcut->setContext(Qt::WindowShortcut);
    connect(save_shortcut, &QShortcut::activated, this, &MainWindow::save_all_channels_to_folder);
}

void MainWindow::_setup_menu_bar()
{
    const QString app = QString::fromLatin1(APP_NAME);
    QMenu* app_menu = menuBar()->addMenu(QStringLiteral("&") + app);
    QAction* about = app_menu->addAction(QStringLiteral("About ") + app);
    about->setMenuRole(QAction::AboutRole);
    app_menu->addSeparator();
    QAction* check = app_menu->addAction(QStringLiteral("Check for Updates…"));
    check->setMenuRole(QAction::ApplicationSpecificRole);
    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    QAction* help_about = help->addAction(QStringLiteral("About ") + app);
    help->addSeparator();
    QAction* help_check = help->addAction(QStringLiteral("Check for Updates…"));
    about_actions = {about, help_about};
    check_updates_actions = {check, help_check};
    QMenu* tools = menuBar()->addMenu(QStringLiteral("&Tools"));
    update_firmware_action = tools->addAction(QStringLiteral("⬆  Update Firmware…"));
    tools->addSeparator();
    temp_debug_action = tools->addAction(QStringLiteral("Temperature Debug Tools…"));
    ir_sensor_action = tools->addAction(QStringLiteral("IR Sensor Temps"));
    ir_sensor_action->setCheckable(true);
    for (QAction* a : about_actions) connect(a, &QAction::triggered, this, &MainWindow::_show_about_dialog);
    for (QAction* a : check_updates_actions) connect(a, &QAction::triggered, this, &MainWindow::_check_for_updates_manual);
    connect(update_firmware_action, &QAction::triggered, this, &MainWindow::_on_update_firmware);
    connect(temp_debug_action, &QAction::triggered, this, &MainWindow::_show_temp_debug_tools);
    connect(ir_sensor_action, &QAction::triggered, this, &MainWindow::_toggle_ir_sensor_temps);
}

}  // namespace vorin
