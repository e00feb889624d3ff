// Zoom and follow in the single view.
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <qcustomplot.h>

#include "app/main_window.h"
#include "plotting/plot_image.h"

namespace vorin {

// Builds a menu for the plot's state at this moment, so it should be built anew for each request.
// The caller owns the result. Saving an image asks for its path through the prompter, and the
// outcome goes to the status bar.
std::unique_ptr<QMenu> MainWindow::build_plot_menu(QCustomPlot* plot, const QString& base_name)
{
    auto menu = std::make_unique<QMenu>(plot);
    add_image_actions(
        menu.get(), plot, base_name,
        [this](const QString& title, const QString& proposed, const QString& filters) {
            return services_.prompter->save_file(this, title, proposed, filters);
        },
        [this](const QString& outcome) { emit update_status_bar(outcome); });
    // Offered just for the single view, and just while it is held: when the view already follows
    // there is nothing to return to.
    if (plot == global_graph_widget && !single_view_auto_range) {
        menu->addSeparator();
        menu->addAction(QStringLiteral("Follow live"), this, &MainWindow::follow_live);
    }
    return menu;
}

void MainWindow::install_plot_menu(QCustomPlot* plot, const QString& base_name)
{
    plot->setContextMenuPolicy(Qt::CustomContextMenu);
    // The position arrives in the plot's coordinates, and exec needs screen coordinates. exec
    // blocks until the menu closes, and the temporary owner lives to the end of the statement, so
    // the menu is destroyed after the choice and not before.
    connect(plot, &QWidget::customContextMenuRequested, this, [this, plot, base_name](const QPoint& at) {
        build_plot_menu(plot, base_name)->exec(plot->mapToGlobal(at));
    });
}

// The plot passed in has to be global_graph_widget, since stop_following and follow_live act on
// that member. The button made here must exist before either of them runs.
void MainWindow::setup_zoom_and_follow(QCustomPlot* plot)
{
    install_plot_menu(plot, QStringLiteral("single-view"));
    plot->setSelectionRectMode(QCP::srmNone);
    follow_live_btn = new QPushButton(QStringLiteral("\u25B6  Follow live"), plot);
    follow_live_btn->setToolTip(QStringLiteral("Back to the newest data with automatic ranges (Home, or double-click)"));
    follow_live_btn->setStyleSheet(QStringLiteral(
        "QPushButton { background: #1976D2; color: white; font-weight: bold; border: 1px solid #1565C0; border-radius: 4px; "
        "padding: 4px 10px; } QPushButton:hover { background: #1565C0; }"));
    follow_live_btn->hide();
    connect(follow_live_btn, &QPushButton::clicked, this, &MainWindow::follow_live);
    // QCustomPlot emits mousePress before it acts on the press itself, so the mode chosen here
    // already applies to the drag that is starting.
    connect(plot, &QCustomPlot::mousePress, this, [plot](QMouseEvent* event) {
        // Shift+drag draws a box to zoom into; a plain drag pans.
        plot->setSelectionRectMode(event->modifiers() & Qt::ShiftModifier ? QCP::srmZoom : QCP::srmNone);
    });
    connect(plot, &QCustomPlot::mouseMove, this, [this](QMouseEvent* event) {
        // Moves also arrive without a button held, and those must not end the following. A move
        // event names no button of its own, so buttons() is the one to ask.
        if (event->buttons() & Qt::LeftButton) stop_following();
    });
    // Emitted before the axis rect handles the wheel, so the direction set here holds for this
    // same step: Ctrl zooms the value axis, a plain wheel the time axis.
    connect(plot, &QCustomPlot::mouseWheel, this, [this, plot](QWheelEvent* event) {
        plot->axisRect()->setRangeZoom(event->modifiers() & Qt::ControlModifier ? Qt::Vertical : Qt::Horizontal);
        stop_following();
    });
    connect(plot, &QCustomPlot::mouseDoubleClick, this, &MainWindow::follow_live);
    auto* home = new QShortcut(QKeySequence(Qt::Key_Home), plot);
    // Home works only with the focus in the plot, which leaves its usual meaning to text fields
    // elsewhere in the window.
    home->setContext(Qt::WidgetWithChildrenShortcut);
    connect(home, &QShortcut::activated, this, &MainWindow::follow_live);
    connect(plot->xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this, [this](const QCPRange& range) {
        // While following, range changes come from the automatic scaling and are not a view to
        // hold. Once held, panning from 0–60 to 30–90 stores (30, 90).
        if (single_view_auto_range) return;
        held_keys_ = std::make_pair(range.lower, range.upper);
        // The held range is drawn from the full-resolution series: redo the lines for it.
        for (const auto& [id, line] : plot_lines) _dirty_channels.insert(id);
    });
}

// Called for each drag move and wheel step; after the first, the flag makes the rest return at
// once. The visible range is stored straight away, so there is a held range even before the axis
// next changes.
void MainWindow::stop_following()
{
    if (!single_view_auto_range) return;
    single_view_auto_range = false;
    held_keys_ = std::make_pair(global_graph_widget->xAxis->range().lower, global_graph_widget->xAxis->range().upper);
    // No layout manages the button, so it needs its size before its place is worked out: with the
    // right edge at 900 and a width of 120 it lands at x = 772.
    follow_live_btn->adjustSize();
    follow_live_btn->move(global_graph_widget->axisRect()->right() - follow_live_btn->width() - 8,
                          global_graph_widget->axisRect()->top() + 8);
    follow_live_btn->show();
    follow_live_btn->raise();
}

void MainWindow::follow_live()
{
    // Set before the rescale below, so that the rangeChanged handler ignores the new range and
    // does not fill held_keys_ again.
    single_view_auto_range = true;
    held_keys_.reset();
    follow_live_btn->hide();
    global_graph_widget->setSelectionRectMode(QCP::srmNone);
    // The lines may have been drawn for the held range, so all of them are marked to be redone.
    for (const auto& [id, line] : plot_lines) _dirty_channels.insert(id);
    rescale_single_view();
    global_graph_widget->replot(QCustomPlot::rpQueuedReplot);
}

}  // namespace vorin
