// A QCustomPlot that paints into an image instead of a pixmap. On the raster engine both are
// the same memory, but an image's pixels can be reached while it is being painted, so the live
// line graphs write their column runs straight into it (WideLineGraph) instead of one stroked
// line each; everything else draws as before.
//
// A live plot that follows its newest samples mostly shows the same picture moved left by a
// few whole pixels with a few new columns at its right edge. When that is all that changed
// since the last drawing (the same layout, axes, ticks, lines and looks; the time range moved by
// whole device pixels; the lines' data the same up to a point), the old picture is moved
// across inside the axis rect and only the rest is drawn: the new columns, the columns from
// where a line's data first differs, the edges and everything outside the axis rect. Anything
// else draws the whole picture, so the picture always equals a whole drawing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <qcustomplot.h>

namespace vorin {

class ImagePaintBuffer;

class ImageBufferedPlot : public QCustomPlot {
public:
    explicit ImageBufferedPlot(QWidget* parent = nullptr);
    ~ImageBufferedPlot() override;

    // How the drawings so far went: whole, or the last picture moved and the rest drawn.
    struct Drawings {
        std::uint64_t whole = 0;
        std::uint64_t moved = 0;
        std::uint64_t scrolled = 0;  // moved pictures shown by scrolling the window's copy
    };
    Drawings drawings() const { return drawings_; }
    // Off: every drawing is whole (a reference picture for tests and benchmarks).
    void set_reusing_pictures(bool on) { reusing_ = on; }
    // The last drawing, in device pixels (tests).
    const QImage& picture() const;
    // What the last paint event painted, and how many there were (tests).
    const QRegion& last_painted() const { return last_painted_; }
    std::uint64_t paints() const { return paints_; }
    // Whether `painter` paints this plot's own buffer (not a picture made for export).
    bool paints_own_buffer(const QCPPainter* painter) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    friend class ImagePaintBuffer;
    struct Scene;
    // Where the last picture is kept (moved by `shift` device pixels to the left) and what is
    // drawn (`damage`, device pixels). Asked as the buffer is cleared, after the layout.
    struct Reuse {
        QRect kept;
        int shift = 0;
        QRegion damage;
    };
    std::optional<Reuse> plan_drawing(QSize device_size, double ratio, bool may_reuse);
    std::unique_ptr<Scene> scene_now(QSize device_size, double ratio);
    void note_axes(Scene& now, QCPAxisRect& rect);  // and ties a dotted value grid to time
    static std::optional<int> moved_by(const Scene& before, const Scene& now);
    std::optional<Reuse> reuse_of(const Scene& now) const;
    static QRegion tick_columns(const Scene& now, const QRect& interior, double pixels_per_key);
    // The background's colour when it is one opaque colour (the buffer then is opaque too).
    std::optional<QColor> opaque_background() const;

    // The window's own copy of a moved picture is moved too (its backing store scrolls, on the
    // X server where it can), and only the rest is copied to it: QCustomPlot's own update of the
    // whole widget is held back while it draws.
    struct Scroll {
        QRect rect;  // logical pixels scrolled left by `dx`
        int dx = 0;
        QRegion rest;  // logical pixels painted from the picture
    };
    std::optional<Scroll> scroll_of(const Reuse& reuse, double ratio) const;
    bool only_first_buffer_shows() const;  // no buffered layer (an overlay) draws anything
    static bool copy_to_device(QPainter& painter, const QImage& picture, const QRegion& region);
    void hold_back_updates();
    void show_drawing();
    std::optional<Scroll> scroll_;
    bool updates_held_ = false;
    QRegion last_painted_;
    std::uint64_t paints_ = 0;

    std::unique_ptr<Scene> drawn_;
    Drawings drawings_;
    bool reusing_ = true;
    ImagePaintBuffer* buffer_ = nullptr;
};

// Fills each run (x, y1 … y2, inclusive, in the device's own pixels, whatever the painter's
// transform; each `columns` px wide) with an opaque colour straight into the image the painter
// paints on, within the painter's clip. False, and nothing drawn, when the painter does not
// paint plainly on such an image (a pixmap, a vector picture, a transparent pen, a rotation):
// the caller draws the usual way then.
bool fill_runs_in_place(QCPPainter* painter, const QVector<QLine>& runs, int columns, QRgb colour);

// The device pixels a painter may still paint (its engine's system clip), when limited.
std::optional<QRegion> limited_drawing(const QPainter* painter);

}  // namespace vorin
