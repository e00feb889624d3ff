/*
 * Turns a plot into PNG, SVG or PDF bytes in memory and writes them to disk, or puts a pixmap on
 * the clipboard. A save action asks the caller's dialog for a name and filter, image_target
 * settles format and path, and save_plot_image draws and then writes. Each drawing function
 * returns empty bytes on failure, which stops the save before the target is touched. HoverHidden
 * wraps both ways of drawing, so pointer items are left out of files and copies alike.
 */
#include "plot_image.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QPdfWriter>
#include <QPointer>
#include <QSvgGenerator>
#include <qcustomplot.h>

#include "common/csv_file.h"
#include "plotting/plot_readout.h"

namespace vorin {
namespace {

// These texts are also keys: suffix_of and image_target compare the dialog's answer with them
// exactly, so a dialog has to hand back the text unchanged.
const QString PNG_FILTER = QStringLiteral("PNG image (*.png)");
const QString SVG_FILTER = QStringLiteral("SVG drawing (*.svg)");
const QString PDF_FILTER = QStringLiteral("PDF document (*.pdf)");

// The pointer's crosshair and readout box follow the mouse, which the context menu leaves
// over the plot: hidden while a picture is made, shown again after.
class HoverHidden {
public:
    explicit HoverHidden(QCustomPlot* plot)
    {
        for (int i = 0; i < plot->itemCount(); ++i) {
            QCPAbstractItem* item = plot->item(i);
            // Only items visible now are noted, so the destructor does not show one that was
            // already hidden. The list holds plain pointers: the items must outlive this object.
            if (item->visible() && item->property(PlotReadout::HOVER_ONLY).toBool()) {
                item->setVisible(false);
                hidden_ << item;
            }
        }
    }
    ~HoverHidden()
    {
        for (QCPAbstractItem* item : std::as_const(hidden_)) item->setVisible(true);
    }
    HoverHidden(const HoverHidden&) = delete;
    HoverHidden& operator=(const HoverHidden&) = delete;

private:
    QList<QCPAbstractItem*> hidden_;
};

QByteArray svg_bytes(QCustomPlot* plot)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QSvgGenerator svg;
    svg.setOutputDevice(&buffer);
    svg.setSize(plot->size());
    svg.setResolution(96);  // the default 72 dpi would declare a 1600-pixel picture 564 mm wide
    // With the view box equal to the size, one drawing unit is one plot pixel. At 96 dpi a
    // 1600-pixel plot is declared about 423 mm wide.
    svg.setViewBox(QRect(QPoint(0, 0), plot->size()));
    svg.setTitle(plot->windowTitle());
    QCPPainter painter;
    if (!painter.begin(&svg)) return {};
    painter.setMode(QCPPainter::pmVectorized);  // lines stay lines, text stays text
    painter.setMode(QCPPainter::pmNoCaching);
    plot->toPainter(&painter, plot->width(), plot->height());
    // The generator writes the document out when painting ends, so the buffer is read only after
    // this.
    painter.end();
    return buffer.data();
}

QByteArray pdf_bytes(QCustomPlot* plot)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        // The writer lives in an inner scope: it is gone before the buffer it writes to is read.
        QPdfWriter pdf(&buffer);
        pdf.setCreator(QStringLiteral("VORIN Telemetry"));
        pdf.setTitle(plot->windowTitle());
        // One device pixel per screen pixel: text keeps the size it has on the screen.
        const int dpi = plot->logicalDpiX() > 0 ? plot->logicalDpiX() : 96;
        pdf.setResolution(dpi);
        pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
        // Points are 1/72 inch: 960 pixels at 96 dpi make 720 points, which at the same resolution
        // is 960 device pixels again. ExactMatch keeps the page from snapping to a standard paper
        // size close to it.
        pdf.setPageSize(QPageSize(QSizeF(plot->size()) * 72.0 / dpi, QPageSize::Point, QString(), QPageSize::ExactMatch));
        QCPPainter painter;
        if (!painter.begin(&pdf)) return {};
        painter.setMode(QCPPainter::pmVectorized);
        painter.setMode(QCPPainter::pmNoCaching);
        painter.setMode(QCPPainter::pmNonCosmetic);  // line widths scale with the page
        // Plot pixels are mapped onto the whole page, even if the page size in points was rounded.
        painter.setWindow(QRect(QPoint(0, 0), plot->size()));
        plot->toPainter(&painter, plot->width(), plot->height());
        painter.end();
    }
    return buffer.data();
}

QByteArray png_bytes(QCustomPlot* plot, double scale)
{
    // The scale multiplies the pixels, not the layout: 800 x 600 at 2.0 gives 1600 x 1200 with the
    // same arrangement.
    const QPixmap picture = plot->toPixmap(plot->width(), plot->height(), scale);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    return picture.save(&buffer, "PNG") ? buffer.data() : QByteArray();
}

QString suffix_of(const QString& filter)
{
    if (filter == SVG_FILTER) return QStringLiteral("svg");
    if (filter == PDF_FILTER) return QStringLiteral("pdf");
    return QStringLiteral("png");
}

}  // namespace

QString image_filters() { return QStringList{PNG_FILTER, SVG_FILTER, PDF_FILTER}.join(QStringLiteral(";;")); }

ImageFormat image_format_for(const QString& path)
{
    // Only the part after the last dot counts, in any case: "run.SVG" is SVG, while "run.v2" and
    // "run" fall back to PNG.
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == u"svg") return ImageFormat::Svg;
    if (suffix == u"pdf") return ImageFormat::Pdf;
    return ImageFormat::Png;
}

std::optional<ImageFormat> image_format_named(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == u"png") return ImageFormat::Png;
    if (suffix == u"svg" || suffix == u"pdf") return image_format_for(path);
    return std::nullopt;
}

std::pair<ImageFormat, QString> image_target(const QString& path, const QString& filter)
{
    // Without a known filter the path stays as typed, even with no ending.
    if (filter.isEmpty() || !image_filters().split(QStringLiteral(";;")).contains(filter)) return {image_format_for(path), path};
    const QString suffix = suffix_of(filter);
    // For the PNG filter "run.PNG" stays, and "run.1" becomes "run.1.png": the ending is added,
    // never replaced, so dots in a name survive.
    const QString named = QFileInfo(path).suffix().compare(suffix, Qt::CaseInsensitive) == 0 ? path : path + u'.' + suffix;
    return {image_format_for(named), named};
}

Outcome save_plot_image(QCustomPlot* plot, const QString& path, ImageFormat format)
{
    QByteArray bytes;
    {
        // The block ends before the write, so the pointer items are back whether or not the file
        // can be written.
        const HoverHidden hover(plot);
        switch (format) {
        case ImageFormat::Png: bytes = png_bytes(plot, 1.0); break;
        case ImageFormat::Png2x: bytes = png_bytes(plot, 2.0); break;
        case ImageFormat::Pdf: bytes = pdf_bytes(plot); break;
        case ImageFormat::Svg: bytes = svg_bytes(plot); break;
        }
    }
    if (bytes.isEmpty()) return Outcome::failed(QStringLiteral("the picture could not be drawn"));
    return csv::write_file_atomically(path, bytes);
}

QPixmap plot_picture(QCustomPlot* plot)
{
    const HoverHidden hover(plot);
    return plot->toPixmap();
}

void add_image_actions(QMenu* menu, QCustomPlot* plot, const QString& base_name, SaveDialog dialog,
                       std::function<void(const QString&)> report, FolderMemory folders)
{
    menu->addAction(QStringLiteral("Copy Image"), plot, [plot] { QApplication::clipboard()->setPixmap(plot_picture(plot)); });
    // Everything is captured by value because the menu actions, and a dialog that answers later,
    // outlive this call.
    const auto save = [plot, base_name, dialog, report, folders](bool for_print) {
        const QString folder = folders.folder(FolderUse::Pictures);
        // The plot may close while the dialog is open.
        const QPointer<QCustomPlot> alive(plot);
        dialog(for_print ? QStringLiteral("Save Image for Print") : QStringLiteral("Save Image"),
               QDir(folder).filePath(base_name + QStringLiteral(".png")), for_print ? PNG_FILTER : image_filters(),
               [alive, for_print, report, folders](const QString& chosen, const QString& filter) {
                   if (chosen.isEmpty() || !alive) return;
                   auto [format, path] = image_target(chosen, filter);
                   // No ending or filter stands for the double size, so it is set after the name
                   // is settled.
                   if (for_print) format = ImageFormat::Png2x;
                   const Outcome saved = save_plot_image(alive, path, format);
                   // A failed save leaves the remembered folder alone.
                   if (saved) folders.chosen(FolderUse::Pictures, path);
                   report(saved ? QStringLiteral("Image saved to ") + path : QStringLiteral("Could not save the image: ") + saved.reason());
               });
    };
    menu->addAction(QStringLiteral("Save Image…"), plot, [save] { save(false); });
    menu->addAction(QStringLiteral("Save Image for Print…"), plot, [save] { save(true); });
}

}  // namespace vorin
