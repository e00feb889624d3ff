/*
 * Checks how many decimals axis labels carry: first the function that turns a step into a count,
 * on a table of steps, then a whole plot whose labels are read back after a replot. Each _data
 * slot fills the rows that QtTest feeds to the slot of the same name without the suffix.
 */
#include <QtTest>
#include <qcustomplot.h>

#include "plotting/tick_labels.h"

using namespace vorin;

class TestTickLabels : public QObject {
    Q_OBJECT
private slots:
    void decimals_follow_the_step_data();
    void decimals_follow_the_step();
    void one_axis_writes_one_precision_data();
    void one_axis_writes_one_precision();
};

void TestTickLabels::decimals_follow_the_step_data()
{
    QTest::addColumn<double>("step");
    QTest::addColumn<int>("decimals");
    QTest::newRow("whole") << 5.0 << 0;
    QTest::newRow("half") << 0.5 << 1;
    QTest::newRow("quarter") << 0.25 << 2;
    QTest::newRow("binary-inexact tenth") << 0.1 << 1;
    QTest::newRow("thousandth") << 0.002 << 3;
    QTest::newRow("large") << 2000.0 << 0;
    QTest::newRow("nan") << std::nan("") << 0;
    // Written out, this step would need twelve decimals; the expected count stops at 6.
    QTest::newRow("tiny") << 1e-12 << 6;
}

void TestTickLabels::decimals_follow_the_step()
{
    QFETCH(double, step);
    QFETCH(int, decimals);
    QCOMPARE(EvenDecimalsTicker::decimals_for_step(step), decimals);
}

void TestTickLabels::one_axis_writes_one_precision_data()
{
    QTest::addColumn<double>("lower");
    QTest::addColumn<double>("upper");
    QTest::newRow("temperatures") << 21.8 << 25.1;
    QTest::newRow("a narrow band") << 24.96 << 25.04;
    QTest::newRow("time") << 0.0 << 3600.0;
    QTest::newRow("around zero") << -0.3 << 0.3;
}

void TestTickLabels::one_axis_writes_one_precision()
{
    QFETCH(double, lower);
    QFETCH(double, upper);
    QCustomPlot plot;
    plot.resize(400, 600);
    use_even_decimals(plot.yAxis);
    plot.yAxis->setRange(lower, upper);
    // The axis works out its ticks and labels during the replot, so both vectors are read only
    // after it.
    plot.replot();
    const QVector<double> ticks = plot.yAxis->tickVector();
    const QVector<QString> labels = plot.yAxis->tickVectorLabels();
    QVERIFY(labels.size() >= 3);
    // For "24.96", 5 characters with the point at index 2, this gives 5 - 2 - 1 = 2.
    auto decimals = [](const QString& label) { return label.contains('.') ? int(label.size() - label.indexOf('.') - 1) : 0; };
    for (int i = 0; i < labels.size(); ++i) {
        QCOMPARE(decimals(labels[i]), decimals(labels[0]));
        QVERIFY2(std::abs(labels[i].toDouble() - ticks[i]) < 1e-9, qPrintable(labels[i]));
        // "-0.1" passes, but a zero written as "-0.0" fails.
        QVERIFY(!labels[i].startsWith("-0") || labels[i].toDouble() != 0);
    }
}

QTEST_MAIN(TestTickLabels)
#include "test_tick_labels.moc"
