// Pictures of a plot for reports: "Copy Image" (to the clipboard) and "Save Image…" (PNG at the
// plot's size or twice it for print, SVG and PDF as vector drawings) in the plot's own context
// menu. The file dialog is the caller's (so tests and the program's prompts stay one seam).
#pragma once

#include <functional>

#include <QString>

class QCustomPlot;
class QMenu;

namespace vorin {

enum class ImageFormat { Png, Png2x, Svg, Pdf };

// The format a file name asks for by its ending: SVG, PDF, otherwise PNG.
ImageFormat image_format_for(const QString& path);
// Writes the plot as it is shown; an empty text on success, else why it failed.
QString save_plot_image(QCustomPlot* plot, const QString& path, ImageFormat format);

// Asks for a file: (title, proposed path, filters) → the chosen path, or empty.
using SaveDialog = std::function<QString(const QString& title, const QString& proposed, const QString& filters)>;
// Adds "Copy Image", "Save Image…" (PNG at the plot's size, SVG or PDF) and "Save Image for
// Print…" (PNG at twice the size) to a plot's context menu; `report` gets the outcome ("Image
// saved to …" or the error). The folder of the last save is proposed next time.
void add_image_actions(QMenu* menu, QCustomPlot* plot, const QString& base_name, SaveDialog dialog,
                       std::function<void(const QString&)> report);
// The filters "Save Image…" offers, in order.
QString image_filters();

}  // namespace vorin
