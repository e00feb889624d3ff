#include "plot_image.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QSettings>
#include <QSvgGenerator>
#include <qcustomplot.h>

namespace vorin {
namespace {

const QString PNG_FILTER = QStringLiteral("PNG image (*.png)");
const QString SVG_FILTER = QStringLiteral("SVG drawing (*.svg)");
const QString PDF_FILTER = QStringLiteral("PDF document (*.pdf)");

QString save_svg(QCustomPlot* plot, const QString& path)
{
    QSvgGenerator svg;
    svg.setFileName(path);
    svg.setSize(plot->size());
    svg.setViewBox(QRect(QPoint(0, 0), plot->size()));
    svg.setTitle(plot->windowTitle());
    QCPPainter painter;
    if (!painter.begin(&svg)) return QStringLiteral("cannot write %1").arg(path);
    painter.setMode(QCPPainter::pmVectorized);  // lines stay lines, text stays text
    painter.setMode(QCPPainter::pmNoCaching);
    plot->toPainter(&painter, plot->width(), plot->height());
    painter.end();
    return QFileInfo(path).size() > 0 ? QString() : QStringLiteral("cannot write %1").arg(path);
}

}  // namespace

QString image_filters() { return QStringList{PNG_FILTER, SVG_FILTER, PDF_FILTER}.join(QStringLiteral(";;")); }

ImageFormat image_format_for(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == u"svg") return ImageFormat::Svg;
    if (suffix == u"pdf") return ImageFormat::Pdf;
    return ImageFormat::Png;
}

QString save_plot_image(QCustomPlot* plot, const QString& path, ImageFormat format)
{
    bool ok = false;
    switch (format) {
    case ImageFormat::Png: ok = plot->savePng(path, plot->width(), plot->height(), 1.0); break;
    case ImageFormat::Png2x: ok = plot->savePng(path, plot->width(), plot->height(), 2.0); break;
    case ImageFormat::Pdf: ok = plot->savePdf(path, plot->width(), plot->height(), QCP::epNoCosmetic); break;
    case ImageFormat::Svg: return save_svg(plot, path);
    }
    return ok ? QString() : QStringLiteral("cannot write %1").arg(path);
}

void add_image_actions(QMenu* menu, QCustomPlot* plot, const QString& base_name, SaveDialog dialog,
                       std::function<void(const QString&)> report)
{
    menu->addAction(QStringLiteral("Copy Image"), plot, [plot] { QApplication::clipboard()->setPixmap(plot->toPixmap()); });
    const auto save = [plot, base_name, dialog, report](bool for_print) {
        QSettings settings;
        const QString folder = settings.value(QStringLiteral("images/last_folder"), QDir::homePath()).toString();
        const QString path = dialog(for_print ? QStringLiteral("Save Image for Print") : QStringLiteral("Save Image"),
                                    QDir(folder).filePath(base_name + QStringLiteral(".png")), for_print ? PNG_FILTER : image_filters());
        if (path.isEmpty()) return;
        const QString error = save_plot_image(plot, path, for_print ? ImageFormat::Png2x : image_format_for(path));
        if (error.isEmpty()) settings.setValue(QStringLiteral("images/last_folder"), QFileInfo(path).absolutePath());
        report(error.isEmpty() ? QStringLiteral("Image saved to ") + path : QStringLiteral("Could not save the image: ") + error);
    };
    menu->addAction(QStringLiteral("Save Image…"), plot, [save] { save(false); });
    menu->addAction(QStringLiteral("Save Image for Print…"), plot, [save] { save(true); });
}

}  // namespace vorin
