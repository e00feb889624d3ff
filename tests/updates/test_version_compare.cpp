/*
 * Checks how a remote version string is judged newer than the local "0.6.15", one table row at a
 * time, and how the parser splits and normalises the parts.
 */
#include <QtTest>

#include "updates/version_compare.h"

using namespace vorin;

class TestVersionCompare : public QObject {
    Q_OBJECT
private slots:
    void newer_data();
    void newer();
    void parsing();
};

void TestVersionCompare::newer_data()
{
    QTest::addColumn<QString>("remote");
    QTest::addColumn<bool>("newer");
    QTest::newRow("patch") << "0.6.16" << true;
    QTest::newRow("patch with line break") << "0.6.16\n" << true;
    QTest::newRow("numeric not textual") << "0.10.0" << true;
    QTest::newRow("shorter but greater") << "0.7" << true;
    // With all shared parts equal, the longer version wins, even when its extra part is zero.
    QTest::newRow("longer with zero") << "0.6.15.0" << true;
    QTest::newRow("equal") << "0.6.15" << false;
    QTest::newRow("older") << "0.6.9" << false;
    QTest::newRow("letters") << "rel-0.7.0" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("empty part") << "1..2" << false;
    QTest::newRow("blanks and sign in parts") << " 0. 7 .+0 " << true;
    // The last part has more digits than a 64-bit integer can hold, yet it must still compare as a
    // number.
    QTest::newRow("huge part") << "0.6.99999999999999999999999" << true;
    QTest::newRow("negative part") << "0.6.-1" << false;
}

void TestVersionCompare::newer()
{
    QFETCH(QString, remote);
    QFETCH(bool, newer);
    QCOMPARE(is_newer_version(remote, QStringLiteral("0.6.15")), newer);
}

void TestVersionCompare::parsing()
{
    QCOMPARE(_parse_version("0.6.15"), (QStringList{"0", "6", "15"}));
    QCOMPARE(_parse_version("1.x"), (QStringList{"0", "0", "0"}));
    QCOMPARE(_parse_version("007.-0"), (QStringList{"7", "0"}));
    QVERIFY(is_newer_version("10.0", "9.99.99"));
    // If "-1.0" fell back to 0.0.0, its extra part would make it newer, so the minus sign has to
    // count.
    QVERIFY(!is_newer_version("-1.0", "0.0"));
}

QTEST_GUILESS_MAIN(TestVersionCompare)
#include "test_version_compare.moc"
