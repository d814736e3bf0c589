// The real program under a window manager that frames its windows, and under
// none: the window is centred with its frame and wholly on the screen, at 96
// dpi and on a desktop scaled to 200 %, and where the window manager tells the
// frame before the first map it appears there at once, never moved on screen.

#include "xsession.h"

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <optional>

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

namespace {

const QRect screen(0, 0, 800, 600);

// Within one pixel, compared at twice the scale so that half pixels count.
bool centredOnScreen(const QRect &frame)
{
    const QPoint twiceCentre = 2 * frame.topLeft() + QPoint(frame.width(), frame.height());
    const QPoint off = twiceCentre - 2 * screen.topLeft() - QPoint(screen.width(), screen.height());
    return std::abs(off.x()) <= 2 && std::abs(off.y()) <= 2;
}

} // namespace

void TestFramedWindow::initTestCase()
{
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
        QSKIP("Xvfb is not installed (tools/setup-deps.sh installs it)");
    const QString error = openSession(xvfb_, x_);
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestFramedWindow::centredWithItsFrame_data()
{
    // How the window manager tells the frame: "before the map" when asked
    // (_NET_REQUEST_FRAME_EXTENTS), "after the map" only, or "none" runs.
    QTest::addColumn<QString>("manager");
    QTest::addColumn<QMargins>("frame");
    // What a desktop at 200 % sets: the resource its settings write, or Qt's own factor.
    QTest::addColumn<QByteArray>("resources");
    QTest::addColumn<QByteArray>("scaleFactor");
    const QString told("before the map"), after("after the map"), none("none");
    const QByteArray dpi192("Xft.dpi:\t192\n"), factor2("2");
    QTest::newRow("frame told before the map")
        << told << QMargins(4, 22, 4, 4) << QByteArray() << QByteArray();
    QTest::newRow("frame known after the map")
        << after << QMargins(4, 22, 4, 4) << QByteArray() << QByteArray();
    QTest::newRow("thin frame, told")
        << told << QMargins(1, 20, 1, 1) << QByteArray() << QByteArray();
    QTest::newRow("Xft.dpi 192, frame told")
        << told << QMargins(8, 44, 8, 8) << dpi192 << QByteArray();
    QTest::newRow("Xft.dpi 192, frame known after the map")
        << after << QMargins(8, 44, 8, 8) << dpi192 << QByteArray();
    QTest::newRow("Xft.dpi 192, odd frame, told")
        << told << QMargins(1, 21, 2, 1) << dpi192 << QByteArray();
    QTest::newRow("Xft.dpi 192, no window manager") << none << QMargins() << dpi192 << QByteArray();
    QTest::newRow("QT_SCALE_FACTOR=2, frame told")
        << told << QMargins(8, 44, 8, 8) << QByteArray() << factor2;
    QTest::newRow("QT_SCALE_FACTOR=2, frame known after the map")
        << after << QMargins(8, 44, 8, 8) << QByteArray() << factor2;
    QTest::newRow("QT_SCALE_FACTOR=2, no window manager")
        << none << QMargins() << QByteArray() << factor2;
}

void TestFramedWindow::centredWithItsFrame()
{
    QFETCH(QString, manager);
    QFETCH(QMargins, frame);
    QFETCH(QByteArray, resources);
    QFETCH(QByteArray, scaleFactor);
    const bool toldBeforeMap = manager == u"before the map";
    std::optional<FramingWindowManager> framing;
    if (manager != u"none") {
        framing.emplace(xvfb_.display(), frame, toldBeforeMap);
        QVERIFY2(framing->error().isEmpty(), qPrintable(framing->error()));
    }
    x_->setResources(resources);
    auto clearResources = qScopeGuard([this] { x_->setResources({}); });

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString exe = folder.filePath(QStringLiteral("ktbctl"));
    QVERIFY(QFile::copy(QStringLiteral(KTBCTL_PATH), exe));
    QFile ini(folder.filePath(QStringLiteral("ktbctl.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[General]\nSend=0\n");
    ini.close();

    QProcess program;
    QProcessEnvironment env = programEnvironment(xvfb_.display());
    if (!scaleFactor.isEmpty())
        env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(scaleFactor));
    program.setProcessEnvironment(env);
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
    if (framing)
        QVERIFY(framing->frameOf(window));

    const bool scaled = !resources.isEmpty() || !scaleFactor.isEmpty();
    const QSize client = x_->clientSize(window);
    const QSize outer = client.grownBy(frame);
    // At 96 dpi, the layout's own pixels; centred on the 800 x 600 screen with
    // its frame, the divisions truncated.
    const QPoint centred((800 - outer.width()) / 2, (600 - outer.height()) / 2);
    if (!scaled)
        QCOMPARE(client, QSize(233, 186));
    else
        QVERIFY2(client.width() > 233, "the desktop's scale is not taken");
    auto shownFrame = [&] {
        return QRect(x_->clientPosition(window) - QPoint(frame.left(), frame.top()), outer);
    };
    if (scaled)
        QTRY_VERIFY2(centredOnScreen(shownFrame()),
                     qPrintable(QStringLiteral("frame at %1,%2 %3x%4")
                                    .arg(shownFrame().x())
                                    .arg(shownFrame().y())
                                    .arg(outer.width())
                                    .arg(outer.height())));
    else
        QTRY_COMPARE(shownFrame().topLeft(), centred);
    const QRect placed = shownFrame();
    QVERIFY(screen.contains(placed));

    // Once the program has ended, every request it made has been handled.
    QVERIFY(x_->requestClose(window));
    QVERIFY(program.waitForFinished(20000));
    if (!framing)
        return;
    const QList<QPoint> shown = framing->framePositions(window);
    QVERIFY(!shown.isEmpty());
    QCOMPARE(shown.last(), placed.topLeft());
    if (toldBeforeMap) {
        QCOMPARE(shown.size(), 1);
    } else {
        // Placed for the window alone, then centred once with the frame.
        QVERIFY2(shown.size() <= 2, qPrintable(QStringLiteral("%1 places").arg(shown.size())));
    }
}

QTEST_GUILESS_MAIN(TestFramedWindow)
#include "test_framedwindow.moc"
