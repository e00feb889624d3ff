/*
 * Paints a fixed-width label whose text and colours arrive together through set_look, which stores
 * them and asks for a repaint that paintEvent carries out later.
 */
#include "temperature_badge.h"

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

void TemperatureBadge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (fill_.isValid()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill_);
        painter.drawRoundedRect(rect(), 4, 4);
    }
    // Until a valid ink is set, the palette's text colour is used.
    painter.setPen(ink_.isValid() ? ink_ : palette().color(QPalette::WindowText));
    painter.drawText(rect().adjusted(6, 2, -6, -2), Qt::AlignRight | Qt::AlignVCenter, text_);
}

}  // namespace vorin
