#include "image_buffered_plot.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "wide_line_graph.h"

namespace vorin {

class ImagePaintBuffer : public QCPAbstractPaintBuffer {
public:
    ImagePaintBuffer(ImageBufferedPlot* plot, const QSize& size, double ratio) : QCPAbstractPaintBuffer(size, ratio), plot_(plot)
    {
        reallocateBuffer();
    }
    QCPPainter* startPainting() override
    {
        // The engine's system clip holds every painter of this drawing (each layer has its own)
        // to what is drawn anew, whatever clip the layers set.
        image_.paintEngine()->setSystemClip(damage_ ? *damage_ : QRegion());
        auto* painter = new QCPPainter;
        painter->begin(&image_);
        painting_ = true;
        return painter;
    }
    void donePainting() override { painting_ = false; }
    void draw(QCPPainter* painter) const override
    {
        if (painter && painter->isActive()) painter->drawImage(0, 0, image_);
    }
    void clear(const QColor& colour) override
    {
        const std::optional<QColor> background = plot_->opaque_background();
        const QImage::Format format = background ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied;
        if (image_.format() != format) allocate(format);
        const QColor fill = background ? *background : colour;
        const auto reuse = plot_->plan_drawing(image_.size(), mDevicePixelRatio, !fresh_ && background.has_value());
        fresh_ = false;
        plot_->scroll_.reset();
        damage_.reset();
        if (!reuse) {
            image_.fill(fill);
            return;
        }
        move_left(reuse->kept, reuse->shift);
        for (const QRect& part : reuse->damage) fill_rect(part, fill.rgb());
        damage_ = reuse->damage;
        plot_->scroll_ = plot_->scroll_of(*reuse, mDevicePixelRatio);
    }
    bool opaque() const { return image_.format() == QImage::Format_RGB32; }
    const QImage& image() const { return image_; }
    bool painting(const QPaintDevice* device) const { return painting_ && device == &image_; }

protected:
    void reallocateBuffer() override { allocate(image_.isNull() ? QImage::Format_ARGB32_Premultiplied : image_.format()); }

private:
    // The picture is a view into wider storage: moving it left is moving the view right, and
    // only once the slack is used up are the pixels moved back to the start.
    void allocate(QImage::Format format)
    {
        setInvalidated();
        const QSize size = mSize * mDevicePixelRatio;
        storage_ = QImage(size.width() + std::max(64, size.width() / 2), size.height(), format);
        view_at(0, size);
        fresh_ = true;
    }
    void view_at(int column, const QSize& size)
    {
        offset_ = column;
        image_ = QImage(storage_.bits() + static_cast<qsizetype>(column) * 4, size.width(), size.height(), storage_.bytesPerLine(),
                        storage_.format());
        image_.setDevicePixelRatio(mDevicePixelRatio);
    }
    // Every pixel of the picture comes `shift` columns from its right; what is not kept is
    // drawn anew (the damage is all the rest), so only the kept rect's pixels matter.
    void move_left(const QRect& kept, int shift)
    {
        if (shift <= 0) return;
        const QSize size = image_.size();
        if (offset_ + shift + size.width() <= storage_.width()) return view_at(offset_ + shift, size);
        const auto bytes = static_cast<std::size_t>(kept.width()) * sizeof(QRgb);
        for (int y = kept.top(); y <= kept.bottom(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(storage_.scanLine(y));
            std::memmove(row + kept.left(), row + offset_ + kept.left() + shift, bytes);
        }
        view_at(0, size);
    }
    void fill_rect(const QRect& rect, QRgb colour)
    {
        const QRect part = rect & image_.rect();
        for (int y = part.top(); y <= part.bottom(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(image_.scanLine(y));
            std::fill(row + part.left(), row + part.right() + 1, colour);
        }
    }

    ImageBufferedPlot* plot_;
    QImage storage_;                 // the picture and room to its right
    int offset_ = 0;                 // the picture's first column in it
    QImage image_;                   // the picture: a view into the storage
    std::optional<QRegion> damage_;  // what this drawing paints; nothing: all of it
    bool fresh_ = true;              // nothing drawn in the image yet
    bool painting_ = false;
};

// What a drawing showed, as far as it decides whether the next one may reuse the picture.
struct ImageBufferedPlot::Scene {
    QSize size;
    double ratio = 1;
    bool reusable = false;                           // one axis rect, its bottom axis the lines' time, nothing but lines in it
    std::vector<std::pair<const void*, int>> parts;  // layers and layerables, with mode or visibility
    QRect rect;
    QCPRange keys;
    QVector<double> key_ticks;
    QVector<double> key_sub_ticks;
    int sub_tick_length = 0;
    std::vector<QCPRange> other_ranges;
    std::vector<QVector<double>> other_ticks;
    int left_band = 0;  // device columns at the left edge the value axis draws into
    std::vector<WideLineGraph*> lines;
    double pixels_per_key() const { return rect.width() * ratio / keys.size(); }  // as the axis maps time
};

ImageBufferedPlot::ImageBufferedPlot(QWidget* parent) : QCustomPlot(parent)
{
    // The first buffer holds every layer but a buffered overlay; QCustomPlot keeps what it finds.
    buffer_ = new ImagePaintBuffer(this, viewport().size(), bufferDevicePixelRatio());
    auto buffer = QSharedPointer<QCPAbstractPaintBuffer>(buffer_);
    if (mPaintBuffers.isEmpty()) mPaintBuffers.append(buffer);
    else mPaintBuffers[0] = buffer;
    connect(this, &QCustomPlot::beforeReplot, this, &ImageBufferedPlot::hold_back_updates);
    connect(this, &QCustomPlot::afterReplot, this, &ImageBufferedPlot::show_drawing);
}

ImageBufferedPlot::~ImageBufferedPlot() = default;

void ImageBufferedPlot::hold_back_updates()
{
    scroll_.reset();
    updates_held_ = !testAttribute(Qt::WA_UpdatesDisabled);
    if (updates_held_) setAttribute(Qt::WA_UpdatesDisabled, true);
}

void ImageBufferedPlot::show_drawing()
{
    if (!updates_held_) return;
    updates_held_ = false;
    setAttribute(Qt::WA_UpdatesDisabled, false);
    const std::optional<Scroll> scrolled = std::exchange(scroll_, std::nullopt);
    if (!scrolled) return update();
    // The picture covers the widget (an opaque buffer), so the window's copy can be scrolled.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    scroll(-scrolled->dx, 0, scrolled->rect);
    update(scrolled->rest);
    ++drawings_.scrolled;
}

// Only a picture moved by whole logical pixels, with nothing drawn over it from another buffer
// (an overlay layer's content stays where it is while the picture moves).
std::optional<ImageBufferedPlot::Scroll> ImageBufferedPlot::scroll_of(const Reuse& reuse, double ratio) const
{
    if (!buffer_->opaque()) return std::nullopt;
    const int whole_ratio = static_cast<int>(ratio);
    if (whole_ratio < 1 || whole_ratio != ratio || reuse.shift % whole_ratio != 0 || reuse.shift == 0) return std::nullopt;
    if (!only_first_buffer_shows()) return std::nullopt;
    const QRect& kept = reuse.kept;
    // The kept device pixels' whole logical pixels; the part of a logical pixel at each edge is painted.
    const QRect inner(QPoint((kept.left() + whole_ratio - 1) / whole_ratio, (kept.top() + whole_ratio - 1) / whole_ratio),
                      QPoint((kept.right() + 1) / whole_ratio - 1, (kept.bottom() + 1) / whole_ratio - 1));
    if (inner.width() < 8 || inner.height() < 1) return std::nullopt;
    Scroll out;
    out.dx = reuse.shift / whole_ratio;
    out.rect = inner.adjusted(0, 0, out.dx, 0);  // from where the kept pixels were to where they go
    out.rest = QRegion(rect()) - QRegion(inner);
    for (const QRect& part : reuse.damage)
        out.rest += QRect(QPoint(part.left() / whole_ratio, part.top() / whole_ratio),
                          QPoint(part.right() / whole_ratio, part.bottom() / whole_ratio));
    return out;
}

const QImage& ImageBufferedPlot::picture() const { return buffer_->image(); }

bool ImageBufferedPlot::paints_own_buffer(const QCPPainter* painter) const
{
    return painter && buffer_ && buffer_->painting(painter->device());
}

std::optional<QColor> ImageBufferedPlot::opaque_background() const
{
    if (mBackgroundBrush.style() != Qt::SolidPattern || mBackgroundBrush.color().alpha() != 255 || !mBackgroundPixmap.isNull())
        return std::nullopt;
    return mBackgroundBrush.color();
}

void ImageBufferedPlot::paintEvent(QPaintEvent* event)
{
    last_painted_ = event->region();
    ++paints_;
    // An opaque first buffer already holds the background: drawing it is a plain copy.
    if (!buffer_ || !buffer_->opaque() || mPaintBuffers.isEmpty() || mPaintBuffers.first().data() != buffer_) {
        QCustomPlot::paintEvent(event);
        return;
    }
    QCPPainter painter(this);
    if (!painter.isActive()) return;
    if (only_first_buffer_shows() && copy_to_device(painter, buffer_->image(), event->region())) return;
    painter.setClipRegion(event->region());
    for (const QSharedPointer<QCPAbstractPaintBuffer>& buffer : mPaintBuffers) buffer->draw(&painter);
}

// Whether a layer draws anything (a selection rect only while it is being dragged).
static bool shows_something(const QCPLayer* layer)
{
    if (!layer->visible()) return false;
    for (const QCPLayerable* child : layer->children()) {
        const auto* selecting = qobject_cast<const QCPSelectionRect*>(child);
        if (child->realVisibility() && !(selecting && !selecting->isActive())) return true;
    }
    return false;
}

bool ImageBufferedPlot::only_first_buffer_shows() const
{
    bool past_first = false;  // the first buffered layer and all above it have buffers of their own
    for (int i = 0; i < layerCount(); ++i) {
        past_first = past_first || layer(i)->mode() == QCPLayer::lmBuffered;
        if (past_first && shows_something(layer(i))) return false;
    }
    return true;
}

// The picture's pixels of `region` copied row by row into the image the window is painted on,
// within what this paint may touch. Qt's drawImage takes a slow path (spans, helper threads)
// for a clip of several rects, which a moved picture's rest always is. False, and nothing
// copied, unless the device is such an image at the picture's whole scale.
bool ImageBufferedPlot::copy_to_device(QPainter& painter, const QImage& picture, const QRegion& region)
{
    QPaintEngine* engine = painter.paintEngine();
    QPaintDevice* device = engine ? engine->paintDevice() : nullptr;
    if (!device || device->devType() != QInternal::Image) return false;
    auto* target = static_cast<QImage*>(device);
    if (target->format() != QImage::Format_RGB32 && target->format() != QImage::Format_ARGB32_Premultiplied) return false;
    const double ratio = picture.devicePixelRatio();
    const QTransform to_device = painter.deviceTransform();
    if (to_device.type() > QTransform::TxScale || to_device.m11() != ratio || to_device.m22() != ratio || ratio != std::floor(ratio))
        return false;
    const QPoint offset(static_cast<int>(to_device.dx()), static_cast<int>(to_device.dy()));
    if (offset.x() != to_device.dx() || offset.y() != to_device.dy()) return false;
    const int scale = static_cast<int>(ratio);
    QRegion wanted;
    for (const QRect& r : region) wanted += QRect(r.topLeft() * scale, r.size() * scale).translated(offset);
    const QRegion allowed = engine->systemClip();
    if (!allowed.isEmpty()) wanted &= allowed;
    wanted &= target->rect();
    wanted &= picture.rect().translated(offset);
    for (const QRect& r : wanted) {
        const auto bytes = static_cast<std::size_t>(r.width()) * 4;
        for (int y = r.top(); y <= r.bottom(); ++y)
            std::memcpy(target->scanLine(y) + static_cast<qsizetype>(r.left()) * 4,
                        picture.constScanLine(y - offset.y()) + static_cast<qsizetype>(r.left() - offset.x()) * 4, bytes);
    }
    return true;
}

namespace {

bool visible_other_than_time_and_values(const QCPAxisRect* rect)
{
    for (const QCPAxis* axis : rect->axes())
        if (axis->visible() && axis != rect->axis(QCPAxis::atBottom) && axis != rect->axis(QCPAxis::atLeft)) return true;
    return false;
}

bool has_visible_item(const QCustomPlot& plot)
{
    for (int i = 0; i < plot.itemCount(); ++i)
        if (plot.item(i)->realVisibility()) return true;
    return false;
}

// Ticks of two drawings agree where both show time: the grid moves with the picture.
bool same_ticks_where_both_show(const QVector<double>& before, const QVector<double>& now, double from, double to, double tolerance)
{
    std::vector<double> a, b;
    for (double t : before)
        if (t >= from && t <= to) a.push_back(t);
    for (double t : now)
        if (t >= from && t <= to) b.push_back(t);
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::abs(a[i] - b[i]) > tolerance) return false;
    return true;
}

bool dashed(const QPen& pen) { return pen.style() != Qt::SolidLine && pen.style() != Qt::NoPen; }

bool has_dashed_grid(const QCPAxis* values)
{
    return values->grid()->visible() && (dashed(values->grid()->pen()) || dashed(values->grid()->zeroLinePen()));
}

// The value axis' grid lines run across time; a dotted pen would start its dots at the left
// edge, so dots would not stay with the moved picture. Their pattern is tied to time instead.
void anchor_value_grid(QCPAxis* values, const QCPAxis* time, double ratio)
{
    QCPGrid* grid = values->grid();
    for (auto [get, set] : {std::pair{&QCPGrid::pen, &QCPGrid::setPen}, std::pair{&QCPGrid::zeroLinePen, &QCPGrid::setZeroLinePen}}) {
        QPen pen = (grid->*get)();
        if (!dashed(pen)) continue;
        double period = 0;
        for (qreal length : pen.dashPattern()) period += length;
        const double width = std::max(1.0, pen.widthF()) * (pen.isCosmetic() || pen.widthF() == 0 ? 1.0 : ratio);
        const double pixels = time->range().lower / time->range().size() * time->axisRect()->width() * ratio / width;
        pen.setDashOffset(period > 0 ? std::fmod(std::fmod(pixels, period) + period, period) : 0);
        (grid->*set)(pen);
    }
}

}  // namespace

// The grid lines and tick marks of the time axis move with the picture, but one that lies half
// way between two pixels may be drawn on either from one drawing to the next (the last bits of
// its place differ): the columns of those (the whole height for a tick, the marks at the bottom
// for a sub-tick) are drawn again.
QRegion ImageBufferedPlot::tick_columns(const Scene& now, const QRect& interior, double pixels_per_key)
{
    QRegion columns;
    const auto column = [&](double key, int top) {
        // Lines are placed in logical pixels, then scaled.
        const double at = now.rect.left() + (key - now.keys.lower) * pixels_per_key / now.ratio;
        if (std::abs(at - std::floor(at) - 0.5) > 0.01) return;  // rounds to the same pixel every time
        const int x = static_cast<int>(std::floor((std::floor(at) - 1) * now.ratio));
        const int right = static_cast<int>(std::ceil((std::floor(at) + 3) * now.ratio));
        if (right >= interior.left() && x <= interior.right()) columns += QRect(QPoint(x, top), QPoint(right, interior.bottom()));
    };
    for (double tick : now.key_ticks) column(tick, interior.top());
    const int marks = static_cast<int>(std::ceil((now.sub_tick_length + 2) * now.ratio));
    for (double tick : now.key_sub_ticks) column(tick, interior.bottom() - marks);
    return columns;
}

std::optional<ImageBufferedPlot::Reuse> ImageBufferedPlot::plan_drawing(QSize device_size, double ratio, bool may_reuse)
{
    std::unique_ptr<Scene> now = scene_now(device_size, ratio);
    std::optional<Reuse> reuse = may_reuse && reusing_ && drawn_ ? reuse_of(*now) : std::nullopt;
    drawn_ = std::move(now);
    ++(reuse ? drawings_.moved : drawings_.whole);
    return reuse;
}

std::unique_ptr<ImageBufferedPlot::Scene> ImageBufferedPlot::scene_now(QSize device_size, double ratio)
{
    auto now = std::make_unique<Scene>();
    now->size = device_size;
    now->ratio = ratio;
    for (int i = 0; i < layerCount(); ++i) {
        const QCPLayer* l = layer(i);
        now->parts.emplace_back(l, (l->visible() ? 1 : 0) + 2 * static_cast<int>(l->mode()));
        for (const QCPLayerable* child : l->children()) now->parts.emplace_back(child, child->realVisibility() ? 1 : 0);
    }
    QCPAxisRect* rect = axisRectCount() == 1 ? axisRect() : nullptr;
    const QCPAxis* time = rect ? rect->axis(QCPAxis::atBottom) : nullptr;
    QCPAxis* values = rect ? rect->axis(QCPAxis::atLeft) : nullptr;
    now->reusable = time && values && time->scaleType() == QCPAxis::stLinear && !time->rangeReversed() &&
                    !visible_other_than_time_and_values(rect) && !has_visible_item(*this);
    for (int i = 0; now->reusable && i < plottableCount(); ++i) {
        auto* line = dynamic_cast<WideLineGraph*>(plottable(i));
        now->reusable = line && line->keyAxis() == time && line->valueAxis() == values;
        if (now->reusable) now->lines.push_back(line);
    }
    // Dots of a grid line that starts between two device pixels do not follow a moved picture
    // exactly (a fractional scale): such a plot is drawn whole.
    if (now->reusable && ratio != std::floor(ratio) && has_dashed_grid(values)) now->reusable = false;
    if (now->reusable) note_axes(*now, *rect);
    return now;
}

void ImageBufferedPlot::note_axes(Scene& now, QCPAxisRect& rect)
{
    QCPAxis* time = rect.axis(QCPAxis::atBottom);
    QCPAxis* values = rect.axis(QCPAxis::atLeft);
    anchor_value_grid(values, time, now.ratio);
    now.rect = rect.rect();
    now.keys = time->range();
    now.key_ticks = time->tickVector();
    if (time->visible() && time->subTicks()) {
        QVector<double> ticks;
        time->ticker()->generate(time->range(), locale(), QLatin1Char('g'), 6, ticks, &now.key_sub_ticks, nullptr);
        now.sub_tick_length = time->subTickLengthIn();
    }
    for (const QCPAxis* axis : rect.axes()) {
        if (axis == time) continue;
        now.other_ranges.push_back(axis->range());
        now.other_ticks.push_back(axis->tickVector());
    }
    const int inward = values->visible() ? std::max(values->tickLengthIn(), values->subTickLengthIn()) : 0;
    now.left_band = static_cast<int>(std::ceil((inward + 3) * now.ratio));
}

// Everything but time as it was, and time moved on by whole device pixels: how many.
std::optional<int> ImageBufferedPlot::moved_by(const Scene& before, const Scene& now)
{
    if (!before.reusable || !now.reusable || before.size != now.size || before.ratio != now.ratio || before.parts != now.parts ||
        before.rect != now.rect || before.other_ranges.size() != now.other_ranges.size() || before.other_ticks != now.other_ticks)
        return std::nullopt;
    for (std::size_t i = 0; i < now.other_ranges.size(); ++i)
        if (before.other_ranges[i].lower != now.other_ranges[i].lower || before.other_ranges[i].upper != now.other_ranges[i].upper)
            return std::nullopt;
    const double span = now.keys.size();
    if (!(span > 0) || std::abs(before.keys.size() - span) > 1e-12 * span) return std::nullopt;
    // A rect too narrow to keep anything (a window not laid out yet) is drawn whole.
    if (now.rect.width() < 16 || !(std::isfinite(now.pixels_per_key()) && now.pixels_per_key() > 0)) return std::nullopt;
    const double moved = (now.keys.lower - before.keys.lower) * now.pixels_per_key();
    const int shift = static_cast<int>(std::lround(moved));
    if (std::abs(moved - shift) > 1e-3 || shift < 0 || shift > now.rect.width() * now.ratio / 2) return std::nullopt;
    // At a whole ratio above 1 the lines' columns and the axes' lines keep to logical pixels: a
    // picture moved by part of one would put them a device pixel off.
    if (now.ratio > 1 && now.ratio == std::floor(now.ratio) && shift % static_cast<int>(now.ratio) != 0) return std::nullopt;
    if (!same_ticks_where_both_show(before.key_ticks, now.key_ticks, now.keys.lower, before.keys.upper, 1e-9 * span)) return std::nullopt;
    return shift;
}

std::optional<ImageBufferedPlot::Reuse> ImageBufferedPlot::reuse_of(const Scene& now) const
{
    const std::optional<int> shift = moved_by(*drawn_, now);
    if (!shift) return std::nullopt;
    const QRect interior = QRectF(QPointF(now.rect.topLeft()) * now.ratio, QSizeF(now.rect.size()) * now.ratio).toAlignedRect() &
                           QRect(QPoint(0, 0), now.size);
    // From the first column a line's data changed in (or the new columns), everything is drawn.
    const double pixels_per_key = now.pixels_per_key();
    const int right_band = static_cast<int>(std::ceil(2 * now.ratio));
    int redrawn_from = interior.right() + 1 - *shift - right_band;
    const double kept_from_key = now.keys.lower + now.left_band / pixels_per_key;
    for (const WideLineGraph* line : now.lines) {
        if (!line->looks_as_drawn()) return std::nullopt;
        const std::optional<double> same_until = line->same_as_drawn_until(kept_from_key);
        if (!same_until) return std::nullopt;
        if (*same_until < now.keys.upper) {
            const double x = now.rect.left() * now.ratio + (*same_until - now.keys.lower) * pixels_per_key;
            redrawn_from = x > -1e6 ? std::min(redrawn_from, static_cast<int>(std::floor(x)) - 1) : -1000000;
        }
    }
    // The whole height: a row of damage across the rect would make every line draw its width.
    const QRect kept(QPoint(interior.left() + now.left_band, interior.top()), QPoint(redrawn_from - 1, interior.bottom()));
    if (kept.width() < 16 || kept.height() < 1) return std::nullopt;
    Reuse reuse;
    reuse.kept = kept;
    reuse.shift = *shift;
    reuse.damage = QRegion(QRect(QPoint(0, 0), now.size)) - QRegion(kept) + tick_columns(now, interior, pixels_per_key);
    return reuse;
}

std::optional<QRegion> limited_drawing(const QPainter* painter)
{
    const QPaintEngine* engine = painter ? painter->paintEngine() : nullptr;
    if (!engine) return std::nullopt;
    const QRegion clip = engine->systemClip();
    if (clip.isEmpty()) return std::nullopt;
    return clip;
}

bool fill_runs_in_place(QCPPainter* painter, const QVector<QLine>& runs, int columns, QRgb colour)
{
    QPaintDevice* device = painter->device();
    if (!device || device->devType() != QInternal::Image || qAlpha(colour) != 255) return false;
    if (painter->opacity() < 1.0 || painter->compositionMode() != QPainter::CompositionMode_SourceOver) return false;
    auto* image = static_cast<QImage*>(device);
    if (image->format() != QImage::Format_ARGB32_Premultiplied && image->format() != QImage::Format_RGB32 &&
        image->format() != QImage::Format_ARGB32)
        return false;
    const QTransform& world = painter->worldTransform();
    if (world.type() > QTransform::TxScale) return false;
    // The painter's clip, in device pixels (the image's ratio scales logical coordinates),
    // within what the engine still lets this drawing paint.
    const double ratio = image->devicePixelRatio();
    QRect clip = image->rect();
    if (painter->hasClipping()) {
        const QRegion region = painter->clipRegion();
        if (region.rectCount() > 1) return false;
        const QRectF logical = world.mapRect(QRectF(region.boundingRect()));
        clip &= QRectF(logical.topLeft() * ratio, logical.size() * ratio).toAlignedRect();
    }
    const QRegion allowed = limited_drawing(painter).value_or(QRegion(clip)) & clip;
    uchar* bits = image->bits();
    const qsizetype stride = image->bytesPerLine();
    for (const QRect& part : allowed) {
        for (const QLine& run : runs) {
            const int left = std::max(part.left(), run.x1()), right = std::min(part.right(), run.x1() + columns - 1);
            if (left > right) continue;
            const int top = std::max(part.top(), std::min(run.y1(), run.y2()));
            const int bottom = std::min(part.bottom(), std::max(run.y1(), run.y2()));
            for (int y = top; y <= bottom; ++y) {
                auto* row = reinterpret_cast<QRgb*>(bits + y * stride);
                for (int x = left; x <= right; ++x) row[x] = colour;
            }
        }
    }
    return true;
}

}  // namespace vorin
