// Pictures of a plot for reports: "Copy Image" (to the clipboard) and "Save Image…" (PNG at the
// plot's size or twice it for print, SVG and PDF as vector drawings) in the plot's own context
// menu. The file dialog is the caller's (so tests and the program's prompts stay one seam).
#pragma once

#include <functional>
#include <optional>
#include <utility>

#include <QPixmap>
#include <QString>

#include "common/folder_memory.h"
#include "common/outcome.h"

class QCustomPlot;
class QMenu;

namespace vorin {

enum class ImageFormat { Png, Png2x, Svg, Pdf };

// The format a file name asks for by its ending: SVG, PDF, otherwise PNG.
ImageFormat image_format_for(const QString& path);
// The format a file name names by its ending (.png, .svg, .pdf), nothing for any other.
std::optional<ImageFormat> image_format_named(const QString& path);
// The format and the file name to write when the user chose `filter` (one of image_filters(),
// or empty: the name's ending decides). A name without the chosen type's ending gets it.
std::pair<ImageFormat, QString> image_target(const QString& path, const QString& filter);
// Writes the plot as it shows its data (without the pointer's crosshair and readout box);
// the file appears complete or not at all. An empty text on success, else why it failed.
Outcome save_plot_image(QCustomPlot* plot, const QString& path, ImageFormat format);
// The plot as a picture, as a saved one is.
QPixmap plot_picture(QCustomPlot* plot);

// The chosen path (empty: cancelled) and the filter chosen with it.
using SaveChosen = std::function<void(const QString& path, const QString& chosen_filter)>;
// Asks for a file (title, proposed path, filters) and answers through SaveChosen when the
// dialog closes.
using SaveDialog = std::function<void(const QString& title, const QString& proposed, const QString& filters, SaveChosen chosen)>;
// Adds "Copy Image", "Save Image…" (PNG at the plot's size, SVG or PDF) and "Save Image for
// Print…" (PNG at twice the size) to a plot's context menu; `report` gets the outcome ("Image
// saved to …" or the error). The dialog starts where `folders` says, and tells it the choice.
void add_image_actions(QMenu* menu, QCustomPlot* plot, const QString& base_name, SaveDialog dialog,
                       std::function<void(const QString&)> report, FolderMemory folders = {});
// The filters "Save Image…" offers, in order.
QString image_filters();

}  // namespace vorin
