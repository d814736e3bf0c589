// The real program under a window manager that frames its windows: the window
// is centred with its frame, and where the window manager tells the frame
// before the first map it appears there at once, never moved on screen.

#include "xsession.h"

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace ktb::test;

class TestFramedWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void centredWithItsFrame_data();
    void centredWithItsFrame();

private:
    Xvfb xvfb_;
    std::unique_ptr<XDriver> x_;
};

void TestFramedWindow::initTestCase()
{
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
        QSKIP("Xvfb is not installed (tools/setup-deps.sh installs it)");
    const QString error = openSession(xvfb_, x_);
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestFramedWindow::centredWithItsFrame_data()
{
    QTest::addColumn<bool>("toldBeforeMap");
    QTest::addColumn<QMargins>("frame");
    QTest::newRow("frame told before the map") << true << QMargins(4, 22, 4, 4);
    QTest::newRow("frame known after the map") << false << QMargins(4, 22, 4, 4);
    QTest::newRow("thin frame, told") << true << QMargins(1, 20, 1, 1);
}

void TestFramedWindow::centredWithItsFrame()
{
    QFETCH(bool, toldBeforeMap);
    QFETCH(QMargins, frame);
    FramingWindowManager manager(xvfb_.display(), frame, toldBeforeMap);
    QVERIFY2(manager.error().isEmpty(), qPrintable(manager.error()));

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString exe = folder.filePath(QStringLiteral("ktbctl"));
    QVERIFY(QFile::copy(QStringLiteral(KTBCTL_PATH), exe));
    QFile ini(folder.filePath(QStringLiteral("ktbctl.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[General]\nSend=0\n");
    ini.close();

    QProcess program;
    program.setProcessEnvironment(programEnvironment(xvfb_.display()));
    program.setWorkingDirectory(folder.path());
    program.start(exe, {});
    QVERIFY2(program.waitForStarted(10000), qPrintable(program.errorString()));
    auto stop = qScopeGuard([&program] {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(5000);
        }
    });
    const auto window = x_->waitForWindow(program.processId());
    QVERIFY2(window, qPrintable(QString::fromLocal8Bit(program.readAllStandardError())));
    QVERIFY(manager.frameOf(window));

    // The outer size, the client's 233 x 186 with the frame, centred on the
    // 800 x 600 screen, the divisions truncated.
    const QSize outer = QSize(233, 186).grownBy(frame);
    const QPoint centred((800 - outer.width()) / 2, (600 - outer.height()) / 2);
    QTRY_COMPARE(x_->clientPosition(window), centred + QPoint(frame.left(), frame.top()));

    // Once the program has ended, every request it made has been handled.
    QVERIFY(x_->requestClose(window));
    QVERIFY(program.waitForFinished(20000));
    const QList<QPoint> shown = manager.framePositions(window);
    QVERIFY(!shown.isEmpty());
    QCOMPARE(shown.last(), centred);
    if (toldBeforeMap) {
        QCOMPARE(shown, QList<QPoint>{centred});
    } else {
        // Placed for the window alone, then centred once with the frame.
        QVERIFY2(shown.size() <= 2, qPrintable(QStringLiteral("%1 places").arg(shown.size())));
    }
}

QTEST_GUILESS_MAIN(TestFramedWindow)
#include "test_framedwindow.moc"
