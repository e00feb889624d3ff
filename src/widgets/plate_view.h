// The plate coloured by a result: one cell per well on the reader's grid, its place and value,
// coloured on the thermal scale stretched over the values shown, with the scale's legend below
// (its title, unit and ends). Wells without a value are grey.
#pragma once

#include <functional>
#include <map>
#include <optional>

#include <QString>
#include <QWidget>

#include "common/constants.h"

namespace vorin {

class PlateView : public QWidget {
    Q_OBJECT
public:
    explicit PlateView(QWidget* parent = nullptr);

    void set_grid(ReaderGrid grid);
    // Values by well (0…); `decimals` for the cells' texts; `text_of` writes a value when the
    // result reads otherwise (a clock time).
    void set_values(const QString& title, std::map<int, std::optional<double>> values, int decimals,
                    std::function<QString(double)> text_of = {});
    std::optional<double> value(int well) const;
    QColor colour(int well) const;
    QString cell_text(int well) const;
    // The ends of the colour scale: the lowest and highest value shown (none without values).
    std::optional<std::pair<double, double>> scale() const { return scale_; }
    QSize sizeHint() const override { return {520, 380}; }
    QSize minimumSizeHint() const override { return {240, 180}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRectF cell_rect(int well, const QRectF& area) const;
    void paint_legend(QPainter& painter, const QRectF& band) const;

    ReaderGrid grid_ = READER_MAP_VORIN_24;
    QString title_;
    std::map<int, std::optional<double>> values_;
    int decimals_ = 2;
    std::function<QString(double)> text_of_;
    std::optional<std::pair<double, double>> scale_;
};

}  // namespace vorin
