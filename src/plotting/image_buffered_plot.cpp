#include "image_buffered_plot.h"

#include <algorithm>

namespace vorin {
namespace {

class ImagePaintBuffer : public QCPAbstractPaintBuffer {
public:
    ImagePaintBuffer(const QSize& size, double ratio) : QCPAbstractPaintBuffer(size, ratio) { reallocateBuffer(); }
    QCPPainter* startPainting() override
    {
        return new QCPPainter(&image_);  // as the pixmap buffer does under Qt 6
    }
    void draw(QCPPainter* painter) const override
    {
        if (painter && painter->isActive()) painter->drawImage(0, 0, image_);
    }
    void clear(const QColor& colour) override { image_.fill(colour); }

protected:
    void reallocateBuffer() override
    {
        setInvalidated();
        image_ = QImage(mSize * mDevicePixelRatio, QImage::Format_ARGB32_Premultiplied);
        image_.setDevicePixelRatio(mDevicePixelRatio);
    }

private:
    QImage image_;
};

}  // namespace

ImageBufferedPlot::ImageBufferedPlot(QWidget* parent) : QCustomPlot(parent)
{
    // The first buffer holds every layer but a buffered overlay; QCustomPlot keeps what it finds.
    auto buffer = QSharedPointer<QCPAbstractPaintBuffer>(new ImagePaintBuffer(viewport().size(), bufferDevicePixelRatio()));
    if (mPaintBuffers.isEmpty()) mPaintBuffers.append(buffer);
    else mPaintBuffers[0] = buffer;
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
    // The painter's clip, in device pixels (the image's ratio scales logical coordinates).
    const double ratio = image->devicePixelRatio();
    QRect clip = image->rect();
    if (painter->hasClipping()) {
        const QRegion region = painter->clipRegion();
        if (region.rectCount() > 1) return false;
        const QRectF logical = world.mapRect(QRectF(region.boundingRect()));
        clip &= QRectF(logical.topLeft() * ratio, logical.size() * ratio).toAlignedRect();
    }
    if (clip.isEmpty()) return true;
    uchar* bits = image->bits();
    const qsizetype stride = image->bytesPerLine();
    for (const QLine& run : runs) {
        const int left = std::max(clip.left(), run.x1()), right = std::min(clip.right(), run.x1() + columns - 1);
        const int top = std::max(clip.top(), std::min(run.y1(), run.y2()));
        const int bottom = std::min(clip.bottom(), std::max(run.y1(), run.y2()));
        for (int y = top; y <= bottom; ++y) {
            auto* row = reinterpret_cast<QRgb*>(bits + y * stride);
            for (int x = left; x <= right; ++x) row[x] = colour;
        }
    }
    return true;
}

}  // namespace vorin
