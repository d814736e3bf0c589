/*
 * Checks defaultDevicePath: "COMn" maps to the on-board port /dev/ttyS(n-1), so COM10 gives
 * /dev/ttyS9, and any other form gives an empty path. The rejected forms include COM0, a missing
 * number, a sign, a leading zero, trailing text, a number too large, another prefix and the empty
 * string.
 */
#include "link/devicepath.h"

#include <QTest>

class TestDevicePath : public QObject
{
    Q_OBJECT

private slots:
    void defaultDevicePath_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("COM1 is the first port") << "COM1"
                                                << "/dev/ttyS0";
        QTest::newRow("COM9") << "COM9"
                              << "/dev/ttyS8";
        QTest::newRow("COM10") << "COM10"
                               << "/dev/ttyS9";
        QTest::newRow("COM0 names no port") << "COM0"
                                            << "";
        QTest::newRow("no number") << "COM"
                                   << "";
        QTest::newRow("negative") << "COM-1"
                                  << "";
        // "COM01" and "COM1x" are refused as a whole rather than read as COM1.
        QTest::newRow("leading zero") << "COM01"
                                      << "";
        QTest::newRow("trailing text") << "COM1x"
                                       << "";
        QTest::newRow("number too large") << "COM99999999999"
                                          << "";
        QTest::newRow("other prefix") << "LPT1"
                                      << "";
        QTest::newRow("empty") << ""
                               << "";
    }

    void defaultDevicePath()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QCOMPARE(QString::fromStdString(ktb::defaultDevicePath(name.toStdString())), expected);
    }
};

QTEST_GUILESS_MAIN(TestDevicePath)
#include "test_devicepath.moc"
