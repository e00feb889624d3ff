// The temperature badge of a channel list item: a rounded fill with right-aligned text. It
// paints itself, so the per-sample colour changes cost a repaint, not a style-sheet pass.
#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>

namespace vorin {

class TemperatureBadge : public QWidget {
    Q_OBJECT
public:
    explicit TemperatureBadge(QWidget* parent = nullptr);
    // An invalid fill draws no background (the look before the first update).
    void set_look(const QString& text, const QColor& fill, const QColor& ink);
    const QString& text() const { return text_; }
    const QColor& fill() const { return fill_; }
    const QColor& ink() const { return ink_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const QImage& fill_image(qreal ratio);  // for a device of this pixel ratio

    QString text_ = QStringLiteral("--°C");
    QColor fill_;
    QColor ink_;
    QImage shape_;  // the rounded rect's coverage
    QImage fill_image_;
    QColor fill_image_colour_;
};

}  // namespace vorin
