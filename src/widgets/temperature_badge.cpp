#include "temperature_badge.h"

#include <QPaintEngine>
#include <QPainter>

namespace vorin {

TemperatureBadge::TemperatureBadge(QWidget* parent) : QWidget(parent)
{
    setFixedWidth(60);
    QFont mono(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    mono.setBold(true);
    setFont(mono);
}

void TemperatureBadge::set_look(const QString& text, const QColor& fill, const QColor& ink)
{
    // Samples that change nothing visible end here, so no repaint is queued.
    if (text == text_ && fill == fill_ && ink == ink_) return;
    text_ = text;
    fill_ = fill;
    ink_ = ink;
    update();
}

QSize TemperatureBadge::sizeHint() const { return {60, fontMetrics().height() + 4}; }

// The rounded fill: its shape (an antialiased rounded rect's coverage) is drawn once per size
// and scale, and each colour is that shape filled, two plain passes over a few thousand pixels.
// The colour follows the temperature, so it changes at nearly every sample.
const QImage& TemperatureBadge::fill_image(qreal ratio)
{
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    if (shape_.size() != pixels || shape_.devicePixelRatio() != ratio) {
        shape_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        shape_.setDevicePixelRatio(ratio);
        shape_.fill(Qt::transparent);
        QPainter painter(&shape_);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawRoundedRect(rect(), 4, 4);
        fill_image_ = QImage();
    }
    if (fill_image_.isNull() || fill_image_colour_ != fill_) {
        fill_image_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        fill_image_.setDevicePixelRatio(ratio);
        fill_image_.fill(fill_);
        QPainter painter(&fill_image_);
        painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        painter.drawImage(QPointF(0, 0), shape_);
        fill_image_colour_ = fill_;
    }
    return fill_image_;
}

void TemperatureBadge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The device painted on (a picture of the window may be redirected to one at another scale).
    const QPaintDevice* device = painter.paintEngine() ? painter.paintEngine()->paintDevice() : nullptr;
    if (fill_.isValid()) painter.drawImage(QPointF(0, 0), fill_image(device ? device->devicePixelRatioF() : devicePixelRatioF()));
    painter.setPen(ink_.isValid() ? ink_ : palette().color(QPalette::WindowText));
    painter.drawText(rect().adjusted(6, 2, -6, -2), Qt::AlignRight | Qt::AlignVCenter, text_);
}

}  // namespace vorin
