/*
 * Tests the application's set-up helpers: the check for a usable graphical display, the arithmetic
 * that centres the window, the window font, picture loading, and how failures are reported. Each
 * data-driven test has a `_data` method that fills named columns and a test method that reads them
 * back with QFETCH. QTEST_MAIN creates the shared QApplication that these tests use. Tests that
 * change the global failure reporter set it back to null at the end, so later tests see the
 * default reporter again.
 */
#include "app/application.h"
#include "app/displaycheck.h"
#include "app/errorreport.h"
#include "app/windowstyle.h"

#include <QApplication>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <stdexcept>

class TestApplication : public QObject
{
    Q_OBJECT

private slots:
    void displayProblem_data();
    void displayProblem();
    void centring_data();
    void centring();
    void centringOnScaledScreen_data();
    void centringOnScaledScreen();
    void widgetsStartInTheWindowFont();
    void picturesReadAsDetected_data();
    void picturesReadAsDetected();
    void errorBoxCarriesTitleIconAndOk();
    void guardedHandlerReportsAndReturns();
};

// "good" names the one X display that opens; every other one fails.
void TestApplication::displayProblem_data()
{
    QTest::addColumn<QByteArray>("platform");
    QTest::addColumn<QByteArray>("display");
    QTest::addColumn<QByteArray>("waylandDisplay");
    QTest::addColumn<QString>("problem");
    QTest::addColumn<QByteArrayList>("asked"); // the X displays tried, in order

    // Every row that reports a problem ends with this hint, so the expected texts below are built
    // as a cause plus this suffix.
    const QString headless = "; use ktbsend to send without a window";
    const QString unset = "no graphical session (DISPLAY and WAYLAND_DISPLAY are not set)";
    const QString xcbUnset = "no graphical session (QT_QPA_PLATFORM is xcb and DISPLAY is not set)";
    const QString closed = "no graphical session (the display ':7' in DISPLAY cannot be opened)";
    // An empty list means the display opener must not be called at all, as when Wayland is
    // available or the platform is not xcb.
    const QByteArrayList none;
    QTest::newRow("nothing set") << QByteArray() << QByteArray() << QByteArray() << unset + headless
                                 << none;
    QTest::newRow("X display that opens") << QByteArray() << QByteArray("good") << QByteArray()
                                          << QString() << QByteArrayList{"good"};
    QTest::newRow("X display that does not open")
        << QByteArray() << QByteArray(":7") << QByteArray() << closed + headless
        << QByteArrayList{":7"};
    // When WAYLAND_DISPLAY is set and no platform is named, no problem is reported and DISPLAY is
    // never probed, even if it names a display that would fail.
    QTest::newRow("Wayland only: Qt's choice")
        << QByteArray() << QByteArray() << QByteArray("wayland-0") << QString() << none;
    QTest::newRow("Wayland beside a dead X display: Qt's choice")
        << QByteArray() << QByteArray(":7") << QByteArray("wayland-0") << QString() << none;
    QTest::newRow("offscreen, as the tests run")
        << QByteArray("offscreen") << QByteArray() << QByteArray() << QString() << none;
    QTest::newRow("minimal") << QByteArray("minimal") << QByteArray(":7") << QByteArray()
                             << QString() << none;
    QTest::newRow("wayland by name")
        << QByteArray("wayland") << QByteArray() << QByteArray() << QString() << none;
    // A platform list is left for Qt to resolve: it gives no problem and no probe.
    QTest::newRow("a list falls back: Qt's choice")
        << QByteArray("xcb;offscreen") << QByteArray() << QByteArray() << QString() << none;
    QTest::newRow("xcb without DISPLAY, Wayland there")
        << QByteArray("xcb") << QByteArray() << QByteArray("wayland-0") << xcbUnset + headless
        << none;
    // Options after a colon still count as xcb, so DISPLAY is probed and its failure is reported
    // even though Wayland is present.
    QTest::newRow("xcb with options, display that does not open")
        << QByteArray("xcb:nomitshm") << QByteArray(":7") << QByteArray("wayland-0")
        << closed + headless << QByteArrayList{":7"};
    QTest::newRow("xcb, display that opens") << QByteArray("xcb") << QByteArray("good")
                                             << QByteArray() << QString() << QByteArrayList{"good"};
}

void TestApplication::displayProblem()
{
    QFETCH(QByteArray, platform);
    QFETCH(QByteArray, display);
    QFETCH(QByteArray, waylandDisplay);
    QFETCH(QString, problem);
    QFETCH(QByteArrayList, asked);

    QByteArrayList tried;
    // Records every display name it is asked about, so the test can check how many probes were
    // made and in what order; only "good" opens.
    const auto opens = [&tried](const QByteArray &name) {
        tried << name;
        return name == "good";
    };
    // The environment is passed as a brace list in the order platform, DISPLAY, WAYLAND_DISPLAY.
    QCOMPARE(ktb::displayProblem({platform, display, waylandDisplay}, opens), problem);
    QCOMPARE(tried, asked);
}

void TestApplication::centring_data()
{
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<QSize>("frame");
    QTest::addColumn<QPoint>("corner");
    // (1920-241)/2 is 839.5, which truncates to 839; (1080-214)/2 is 433.
    QTest::newRow("even") << QSize(1920, 1080) << QSize(241, 214) << QPoint(839, 433);
    // (801-240)/2 is 280.5, giving 280, and (601-210)/2 is 195.5, giving 195.
    QTest::newRow("odd sizes truncate") << QSize(801, 601) << QSize(240, 210) << QPoint(280, 195);
    // Both differences are negative, so the corner is clamped to the screen's origin.
    QTest::newRow("screen smaller than window")
        << QSize(200, 150) << QSize(241, 214) << QPoint(0, 0);
    // Only the width overflows and is clamped to 0; the height still centres, since (800-214)/2 is
    // 293.
    QTest::newRow("narrower only") << QSize(200, 800) << QSize(241, 214) << QPoint(0, 293);
}

void TestApplication::centring()
{
    QFETCH(QSize, screen);
    QFETCH(QSize, frame);
    QFETCH(QPoint, corner);
    QCOMPARE(ktb::centredPosition(screen, frame), corner);
}

void TestApplication::centringOnScaledScreen_data()
{
    // Screen and window in Qt's pixels, the frame in the screen's.
    QTest::addColumn<QRect>("screen");
    QTest::addColumn<QSize>("window");
    QTest::addColumn<QMargins>("frame");
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<QPoint>("position");
    const QSize window(233, 186);
    // The frame adds 8 to the width and 26 to the height: (800-241)/2 truncates to 279, plus the
    // left margin of 4 gives 283; (600-212)/2 is 194, plus the top margin of 22 gives 216.
    QTest::newRow("96 dpi, framed")
        << QRect(0, 0, 800, 600) << window << QMargins(4, 22, 4, 4) << 1.0 << QPoint(283, 216);
    // The screen's own origin is added: 1920 + (800-233)/2 truncated gives 2203.
    QTest::newRow("96 dpi, second screen")
        << QRect(1920, 0, 800, 600) << window << QMargins() << 1.0 << QPoint(2203, 207);
    // 466 x 372 device pixels: 167 of 800 to the left, half a logical pixel.
    QTest::newRow("200 %, no frame")
        << QRect(0, 0, 400, 300) << window << QMargins() << 2.0 << QPoint(84, 57);
    // Device frame 482 x 424: (800-482)/2 + 8 is 167, which halves to 83.5 and gives 84;
    // (600-424)/2 + 44 is 132, which halves to 66.
    QTest::newRow("200 %, framed")
        << QRect(0, 0, 400, 300) << window << QMargins(8, 44, 8, 8) << 2.0 << QPoint(84, 66);
    // (800-469)/2 truncates to 165, plus 1 is 166, giving 83; (600-394)/2 + 21 is 124, giving 62.
    QTest::newRow("200 %, odd frame")
        << QRect(0, 0, 400, 300) << window << QMargins(1, 21, 2, 1) << 2.0 << QPoint(83, 62);
    // The framed window is larger than 400 x 300 device pixels, so only the margins remain: 4/2 is
    // 2 and 22/2 is 11.
    QTest::newRow("200 %, screen smaller than window")
        << QRect(0, 0, 200, 150) << window << QMargins(4, 22, 4, 4) << 2.0 << QPoint(2, 11);
}

void TestApplication::centringOnScaledScreen()
{
    QFETCH(QRect, screen);
    QFETCH(QSize, window);
    QFETCH(QMargins, frame);
    QFETCH(qreal, ratio);
    QFETCH(QPoint, position);
    QCOMPARE(ktb::centredWindowPosition(screen, window, frame, ratio), position);
}

void TestApplication::widgetsStartInTheWindowFont()
{
    auto &app = *qobject_cast<QApplication *>(QCoreApplication::instance());
    // This sets up the shared application object under a program path; the name of the executable
    // matters for the title, as the error-box test checks.
    ktb::setUpApplication(app, QStringLiteral("/opt/ktb/ktbctl"));
    QWidget widget;
    // After set-up, a new widget starts with the window font by default.
    QCOMPARE(widget.font(), ktb::windowFont());
    // The error box is no part of the window and keeps the desktop's font.
    QMessageBox box;
    // Polishing applies the style's font before the comparison is made.
    box.ensurePolished();
    QVERIFY(box.font() != ktb::windowFont());
}

void TestApplication::picturesReadAsDetected_data()
{
    QTest::addColumn<QString>("resource");
    QTest::newRow("logo") << ":/logo.bmp";
    QTest::newRow("glyph") << ":/glyph.bmp";
    QTest::newRow("icon") << ":/icon.png";
}

// The format named by the file name gives the very picture that detection gives.
void TestApplication::picturesReadAsDetected()
{
    QFETCH(QString, resource);
    // The QImage constructor picks the format from the file's contents.
    const QImage detected(resource);
    QVERIFY(!detected.isNull());
    const QImage named = ktb::windowPicture(resource.toUtf8().constData()).toImage();
    QCOMPARE(named.size(), detected.size());
    // Both images are converted to one pixel format, so the comparison checks pixels and not the
    // way they are stored.
    QCOMPARE(named.convertToFormat(QImage::Format_ARGB32),
             detected.convertToFormat(QImage::Format_ARGB32));
}

void TestApplication::errorBoxCarriesTitleIconAndOk()
{
    auto &app = *qobject_cast<QApplication *>(QCoreApplication::instance());
    // The application name is the file's base name without its suffix: "Ktbctl.bin" gives
    // "Ktbctl".
    ktb::setUpApplication(app, QStringLiteral("/opt/ktb/Ktbctl.bin"));
    QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("Ktbctl"));

    QString caption, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    // reportFailure blocks in the modal box's event loop, so this zero-delay timer fires inside
    // that loop; it records the box's contents and clicks OK to end the loop.
    QTimer::singleShot(0, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        QVERIFY(box);
        caption = box->windowTitle();
        text = box->text();
        icon = box->icon();
        for (QAbstractButton *button : box->buttons())
            buttons << button->text().remove(u'&');
        box->button(QMessageBox::Ok)->click();
    });
    // The exception text has no final full stop; the expected box text below has one, so the
    // report adds it.
    ktb::reportFailure(std::runtime_error("Can't perform this operation while port is open"));

    QCOMPARE(caption, QStringLiteral("Ktbctl"));
    QCOMPARE(text, QStringLiteral("Can't perform this operation while port is open."));
    QCOMPARE(icon, QMessageBox::Critical);
    QCOMPARE(buttons, QStringList{QStringLiteral("OK")});
    // This resets the failure reporter, so later tests do not inherit the reporter state left by
    // this one.
    ktb::setFailureReporter(nullptr);
}

void TestApplication::guardedHandlerReportsAndReturns()
{
    QStringList reports;
    // Reports are collected here instead of being shown in a modal box, so the test never blocks.
    ktb::setFailureReporter([&](const QString &text) { reports << text; });
    bool after = false;
    // runGuarded catches the exception and reports it, and control comes back here; setting the
    // flag afterwards proves that.
    ktb::runGuarded([] { throw std::runtime_error("Unable to write to /x/ktbctl.ini"); });
    after = true;
    // A handler that does not throw adds no report, so exactly one report is expected.
    ktb::runGuarded([] {});
    QVERIFY(after);
    QCOMPARE(reports, QStringList{QStringLiteral("Unable to write to /x/ktbctl.ini.")});
    ktb::setFailureReporter(nullptr);
}

QTEST_MAIN(TestApplication)
#include "test_application.moc"
