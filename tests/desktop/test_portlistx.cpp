// The port list in a real X session: the window of the program over a device
// tree of its own, on a private Xvfb, driven through the X server's keyboard.
// Adapters plugged in while it runs must show, by name, the next time the list
// opens, drawn whole in a pop-up wider than the control; and a send to one of
// them must reach it.
//
//   test_portlistx --screenshot FILE.png   also saves a picture of the opened list

#include "app/application.h"
#include "app/errorreport.h"
#include "app/portlist.h"
#include "app/unit1.h"
#include "devicetree.h"
#include "rawfile.h"
#include "xsession.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QPainter>
#include <QScreen>
#include <QStandardPaths>
#include <QtTest>

using namespace ktb::test;

namespace {

const QString ftdi = QStringLiteral("usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0");
const QString cp2102 =
    QStringLiteral("usb-Silicon_Labs_CP2102_USB_to_UART_Bridge_Controller_0001-if00-port0");

QString sessionError;
QString screenshotPath;

QString settingsPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/ktbctl.ini");
}

// Pixels in `area` of `image` that differ clearly from its first pixel, the
// list's background: the ink of the text drawn there.
int inkIn(const QImage &image, const QRect &area)
{
    const QRgb background = image.pixel(area.topLeft());
    int ink = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (std::abs(qGray(pixel) - qGray(background)) > 64)
                ++ink;
        }
    }
    return ink;
}

} // namespace

class TestPortListX : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void pluggedInAdaptersShowByNameWhenTheListOpens();
};

void TestPortListX::initTestCase()
{
    if (!sessionError.isEmpty())
        QSKIP(qPrintable(sessionError));
    ktb::setUpApplication(*qobject_cast<QApplication *>(QCoreApplication::instance()),
                          QCoreApplication::applicationFilePath());
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
}

void TestPortListX::cleanupTestCase()
{
    QFile::remove(settingsPath());
}

void TestPortListX::pluggedInAdaptersShowByNameWhenTheListOpens()
{
    QStringList reports;
    ktb::setFailureReporter([&reports](const QString &text) { reports << text; });
    auto noReporter = qScopeGuard([] { ktb::setFailureReporter(nullptr); });
    writeRaw(settingsPath(), "[General]\nPortNum=1\nSend=0\n");
    DeviceTree tree;
    QVERIFY(tree.isValid());
    tree.build({"uart:ttyS0=4"});

    TForm1 form(nullptr, tree.root());
    form.move(24, 24);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    TPortList *list = form.ComboBox2;
    QCOMPARE(list->description(1), QString());

    // Plugged in while the window is open.
    tree.build({"uart:ttyS0=4", "by-id:" + ftdi + ">ttyUSB0", "by-id:" + cp2102 + ">ttyUSB1"});

    // Into the port list the way a person goes: four Tabs from the frequency
    // field, then Space opens it.
    XDriver x(qEnvironmentVariable("DISPLAY"));
    QVERIFY(x.isOpen());
    x.focus(form.winId());
    QTRY_VERIFY(form.SpinEdit1->hasFocus() || form.isActiveWindow());
    form.SpinEdit1->setFocus();
    x.tab(4);
    QTRY_VERIFY(list->hasFocus());
    x.typeKeys(QStringLiteral(" "));
    QAbstractItemView *view = list->view();
    QTRY_VERIFY(view->isVisible());
    QWidget *popup = view->window();

    QCOMPARE(list->description(0), QStringLiteral("on-board (ttyS0)"));
    QCOMPARE(list->description(1), QStringLiteral("FTDI FT232R USB UART (ttyUSB0)"));
    QCOMPARE(list->description(2),
             QStringLiteral("Silicon Labs CP2102 USB to UART Bridge Controller (ttyUSB1)"));

    // Wider than the control, and on the screen.
    const QRect screen = popup->screen()->geometry();
    QVERIFY2(popup->width() >= list->popupWidthHint() && popup->width() > list->width(),
             qPrintable(QStringLiteral("pop-up %1 px, needs %2")
                            .arg(popup->width())
                            .arg(list->popupWidthHint())));
    QVERIFY(screen.contains(popup->frameGeometry()));

    // What the X server shows: each described entry has ink at the right end of
    // its text, past the control's own width, so nothing was cut off there.
    QTest::qWait(200); // the pop-up's first paint
    const QImage shown = popup->screen()->grabWindow(0).toImage();
    QVERIFY(!shown.isNull());
    if (!screenshotPath.isEmpty()) {
        // The two windows on a plain desktop colour; the bare server has none.
        const QRect area =
            form.frameGeometry().united(popup->frameGeometry()).adjusted(-8, -8, 8, 8) & screen;
        QImage picture(area.size(), QImage::Format_RGB32);
        picture.fill(QColor(0x3a, 0x6e, 0xa5));
        QPainter painter(&picture);
        for (const QRect &window : {form.frameGeometry(), popup->frameGeometry()})
            painter.drawImage(window.topLeft() - area.topLeft(), shown.copy(window));
        painter.end();
        QVERIFY(picture.save(screenshotPath));
        qInfo("screenshot: %s", qPrintable(screenshotPath));
    }

    const QFontMetrics metrics(view->font());
    QStyleOptionViewItem option;
    option.initFrom(view);
    option.font = view->font();
    option.fontMetrics = metrics;
    for (int index = 0; index < 3; ++index) {
        const QModelIndex item = view->model()->index(index, 0);
        const QRect row = view->visualRect(item);
        const QPoint origin = view->viewport()->mapToGlobal(row.topLeft());
        const int end = view->itemDelegate()->sizeHint(option, item).width();
        // The last few pixels of the text, where a clipped description would be blank.
        const QRect tail(origin.x() + end - metrics.averageCharWidth() * 3, origin.y() + 1,
                         metrics.averageCharWidth() * 2, row.height() - 2);
        QVERIFY2(inkIn(shown, tail) > 0,
                 qPrintable(QStringLiteral("COM%1 ends blank at %2").arg(index + 1).arg(tail.x())));
    }

    // The FTDI adapter, and a send to it.
    list->hidePopup();
    list->setCurrentIndex(1);
    QCOMPARE(list->currentText(), QStringLiteral("COM2"));
    form.BitBtn1->click();
    QCOMPARE(tree.pty(QStringLiteral("ttyUSB0"))->readMaster(24, 5000).size(), 24);
    QVERIFY2(form.Memo1->toolTip().startsWith(
                 QStringLiteral("Sent 100000 kHz, 115 dBuV, 75 us (US) to COM2 (") +
                 tree.rooted(QStringLiteral("@/dev/serial/by-id/")) + ftdi),
             qPrintable(form.Memo1->toolTip()));
    QVERIFY(reports.isEmpty());
}

int main(int argc, char *argv[])
{
    QStringList arguments;
    std::vector<char *> testArguments;
    for (int i = 0; i < argc; ++i) {
        if (QByteArrayView(argv[i]) == "--screenshot" && i + 1 < argc)
            screenshotPath = QString::fromLocal8Bit(argv[++i]);
        else
            testArguments.push_back(argv[i]);
    }
    int testArgc = int(testArguments.size());

    // The server first: the application connects to it when it is made.
    Xvfb xvfb;
    {
        QCoreApplication probe(testArgc, testArguments.data());
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
            sessionError =
                QStringLiteral("Xvfb is not installed (tools/setup-deps.sh installs it)");
        else
            sessionError = xvfb.start();
    }
    if (sessionError.isEmpty()) {
        qputenv("DISPLAY", xvfb.display().toLocal8Bit());
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(testArgc, testArguments.data());
    TestPortListX test;
    return QTest::qExec(&test, testArgc, testArguments.data());
}

#include "test_portlistx.moc"
