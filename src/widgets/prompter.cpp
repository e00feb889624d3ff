#include "prompter.h"

#include <QDesktopServices>
#include <QColorDialog>
#include <QDialog>
#include <QInputDialog>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

namespace vorin {

void QtPrompter::message(QWidget* parent, Icon icon, const QString& title, const QString& text, bool rich)
{
    QMessageBox box(icon == Icon::Information ? QMessageBox::Information
                    : icon == Icon::Warning   ? QMessageBox::Warning
                                              : QMessageBox::Critical,
                    title, text, QMessageBox::Ok, parent);
    box.setTextFormat(rich ? Qt::RichText : Qt::PlainText);
    open_boxes_.append(&box);
    box.exec();
    open_boxes_.removeAll(&box);
}

void QtPrompter::update_open_message(const QString& title, const QString& text)
{
    for (const QPointer<QMessageBox>& box : open_boxes_)
        if (box && box->windowTitle() == title) box->setText(text);
}

bool QtPrompter::question(QWidget* parent, const QString& title, const QString& text, const QString& accept,
                          const QString& reject, bool rich, Default default_button)
{
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
    box.setTextFormat(rich ? Qt::RichText : Qt::PlainText);
    QPushButton* yes = box.addButton(accept, QMessageBox::AcceptRole);
    QPushButton* no = box.addButton(reject, QMessageBox::RejectRole);
    box.setDefaultButton(default_button == Default::Accept ? yes : no);
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes;
}

QString QtPrompter::save_file(QWidget* parent, const QString& title, const QString& path, const QString& filter,
                              QString* selected_filter)
{
    return QFileDialog::getSaveFileName(parent, title, path, filter, selected_filter);
}

QString QtPrompter::open_file(QWidget* parent, const QString& title, const QString& folder, const QString& filter)
{
    return QFileDialog::getOpenFileName(parent, title, folder, filter);
}

int QtPrompter::choose(QWidget* anchor, const QStringList& entries, const QString& style_sheet)
{
    QMenu menu(anchor);
    menu.setStyleSheet(style_sheet);
    for (int i = 0; i < entries.size(); ++i) menu.addAction(entries[i])->setData(i);
    QAction* chosen = menu.exec(anchor->mapToGlobal(QPoint(0, anchor->height())));
    return chosen ? chosen->data().toInt() : -1;
}

std::optional<double> QtPrompter::block_temperature(QWidget* parent, double minimum, double maximum, double value)
{
    QDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("Set Experiment Temperature"));
    dialog.setMinimumWidth(300);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(QStringLiteral("Set the block temperature for this experiment:"), &dialog));
    auto* row = new QHBoxLayout();
    row->addWidget(new QLabel(QStringLiteral("Temperature:"), &dialog));
    auto* spin = new QDoubleSpinBox(&dialog);
    spin->setRange(minimum, maximum);
    spin->setDecimals(1);
    spin->setSingleStep(0.5);
    spin->setSuffix(QStringLiteral(" °C"));
    spin->setValue(value);
    row->addWidget(spin);
    layout->addLayout(row);
    auto* buttons = new QHBoxLayout();
    auto* set = new QPushButton(QStringLiteral("Set"), &dialog);
    auto* later = new QPushButton(QStringLiteral("Not Now"), &dialog);
    QObject::connect(set, &QPushButton::clicked, &dialog, &QDialog::accept);
    QObject::connect(later, &QPushButton::clicked, &dialog, &QDialog::reject);
    buttons->addWidget(set);
    buttons->addWidget(later);
    layout->addLayout(buttons);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return spin->value();
}

void QtPrompter::open_url(const QUrl& url) { QDesktopServices::openUrl(url); }

}  // namespace vorin

namespace vorin {

std::optional<double> QtPrompter::number(QWidget* parent, const QString& title, const QString& label, double value,
                                         double minimum, double maximum, int decimals)
{
    bool ok = false;
    const double chosen = QInputDialog::getDouble(parent, title, label, value, minimum, maximum, decimals, &ok);
    return ok ? std::optional<double>(chosen) : std::nullopt;
}

std::optional<QColor> QtPrompter::colour(QWidget* parent, const QString& title, const QColor& initial)
{
    const QColor chosen = QColorDialog::getColor(initial, parent, title);
    return chosen.isValid() ? std::optional<QColor>(chosen) : std::nullopt;
}

}  // namespace vorin
