/*
 * Takes the real progress dialog through one update: shown, relabelled and advanced, cancelled by
 * a click on its button, and closed.
 */
#include <QtTest>

#include <QApplication>
#include <QPushButton>

#include "widgets/ota_dialogs.h"

using namespace vorin;

class TestOtaDialogs : public QObject {
    Q_OBJECT
private slots:
    void progress_dialog_follows_the_update_and_reports_cancel();
};

void TestOtaDialogs::progress_dialog_follows_the_update_and_reports_cancel()
{
    QWidget window;
    window.show();
    WidgetOtaUi ui(&window);
    int cancels = 0;
    ui.show_progress("Firmware Update (OTA)", "Starting firmware update\u2026", "Cancel", 5000, [&] { ++cancels; });
    QProgressDialog* dialog = ui.progress();
    QVERIFY(dialog && dialog->isVisible());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Firmware Update (OTA)"));
    QCOMPARE(dialog->windowModality(), Qt::WindowModal);
    QCOMPARE(dialog->maximum(), 5000);
    ui.set_progress_label("Uploading firmware\u2026 33%");
    ui.set_progress_value(2048);
    QCOMPARE(dialog->labelText(), QStringLiteral("Uploading firmware\u2026 33%"));
    QCOMPARE(dialog->value(), 2048);
    // Without a name, findChild() returns the first push button it meets, which here is Cancel.
    dialog->findChild<QPushButton*>()->click();  // the user presses Cancel
    QCOMPARE(cancels, 1);
    ui.close_progress();
    // `dialog` is not touched after the close; the accessor has to report that no dialog is left.
    QVERIFY(!ui.progress());
}

QTEST_MAIN(TestOtaDialogs)
#include "test_ota_dialogs.moc"
