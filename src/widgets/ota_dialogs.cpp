/*
 * Shows the state of a firmware update through Qt dialogs. The three result calls go through one
 * replaceable sink, whose default opens a message box and returns at once. One progress dialog is
 * held at a time: showing a new one closes the last, and label or value updates do nothing while
 * none is held.
 */
#include "ota_dialogs.h"

#include <limits>

#include <QMessageBox>

namespace vorin {
namespace {

// QProgressDialog counts in int; images beyond that are shown in proportion.
int as_progress(qint64 value) { return static_cast<int>(std::min<qint64>(value, std::numeric_limits<int>::max())); }

}  // namespace

WidgetOtaUi::WidgetOtaUi(QWidget* parent, BoxSink boxes) : parent_(parent), boxes_(std::move(boxes))
{
    // The default sink reads parent_ when a box is shown, not here, so a parent destroyed in
    // between gives a box without a parent.
    if (!boxes_)
        boxes_ = [this](Box box, const QString& title, const QString& text) {
            const auto icon = box == Box::Warning ? QMessageBox::Warning : box == Box::Critical ? QMessageBox::Critical : QMessageBox::Information;
            // Shown without waiting: the update goes on while the box is open.
            auto* shown = new QMessageBox(icon, title, text, QMessageBox::Ok, parent_);
            shown->setAttribute(Qt::WA_DeleteOnClose);
            shown->open();
        };
}

void WidgetOtaUi::warning(const QString& title, const QString& text) { boxes_(Box::Warning, title, text); }
void WidgetOtaUi::critical(const QString& title, const QString& text) { boxes_(Box::Critical, title, text); }
void WidgetOtaUi::information(const QString& title, const QString& text) { boxes_(Box::Information, title, text); }

void WidgetOtaUi::show_progress(const QString& title, const QString& label, const QString& cancel_text, qint64 maximum,
                                std::function<void()> on_cancel)
{
    close_progress();
    progress_ = new QProgressDialog(label, cancel_text, 0, as_progress(maximum), parent_);
    progress_->setWindowTitle(title);
    progress_->setWindowModality(Qt::WindowModal);
    progress_->setMinimumDuration(0);
    progress_->setAttribute(Qt::WA_DeleteOnClose, false);
    // on_cancel is called without a check, so it must hold a function.
    QObject::connect(progress_, &QProgressDialog::canceled, progress_, [on_cancel] { on_cancel(); });
    progress_->setValue(0);
    progress_->show();
}

void WidgetOtaUi::set_progress_label(const QString& label)
{
    if (progress_) progress_->setLabelText(label);
}

void WidgetOtaUi::set_progress_value(qint64 value)
{
    // Capped in the same way as the maximum: 3,000,000,000 is passed on as 2,147,483,647.
    if (progress_) progress_->setValue(as_progress(value));
}

void WidgetOtaUi::close_progress()
{
    if (!progress_) return;
    QProgressDialog* dialog = progress_;
    // Cleared before close(), because closing a QProgressDialog emits canceled: a handler that
    // calls close_progress() again then finds nothing to close.
    progress_ = nullptr;
    dialog->close();
    dialog->deleteLater();
}

}  // namespace vorin
