// The firmware update's dialogs as widgets: a progress dialog modal to the main window, and
// modal message boxes for the results.
#pragma once

#include <QPointer>
#include <QProgressDialog>

#include "device/ota_updater.h"

namespace vorin {

class WidgetOtaUi final : public OtaUi {
public:
    enum class Box { Warning, Critical, Information };
    // Shows a result box; by default a modal QMessageBox.
    using BoxSink = std::function<void(Box, const QString& title, const QString& text)>;
    explicit WidgetOtaUi(QWidget* parent, BoxSink boxes = {});
    ~WidgetOtaUi() override { close_progress(); }

    void warning(const QString& title, const QString& text) override;
    void critical(const QString& title, const QString& text) override;
    void information(const QString& title, const QString& text) override;
    void show_progress(const QString& title, const QString& label, const QString& cancel_text, qint64 maximum,
                       std::function<void()> on_cancel) override;
    void set_progress_label(const QString& label) override;
    void set_progress_value(qint64 value) override;
    void close_progress() override;

    QProgressDialog* progress() const { return progress_; }

private:
    QPointer<QWidget> parent_;
    BoxSink boxes_;
    QPointer<QProgressDialog> progress_;
};

}  // namespace vorin
