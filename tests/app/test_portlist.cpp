// The port list of the real window over a device tree of its own: what the
// opened list shows, what the close remembers in [Ports], and an adapter that
// appears while the program runs.

#include "app/application.h"
#include "app/errorreport.h"
#include "app/portlist.h"
#include "app/unit1.h"
#include "devicetree.h"
#include "link/comports.h"
#include "link/vacomm.h"
#include "rawfile.h"
#include "settings/location.h"
#include "settings/portsection.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QtTest>

using ktb::test::DeviceTree;

namespace {

// The adapter's by-id name in the device tree. Each build call links it to a node of its own
// (ttyUSB0 or ttyACM0), and the window describes it as "FTDI FT232R USB UART".
const QString ftdi = QStringLiteral("usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0");

QString settingsPath()
{
    // Each test writes this file itself with writeRaw before building a form, and cleanup removes
    // it, so no test sees another's settings.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/ktbctl.ini");
}

// What ktbsend run now over the same settings file and devices opens for `name`.
QString ktbsendOpens(const QString &name, const QString &systemRoot)
{
    // The location and mappings are read again at every call, so a [Ports] edit made after the
    // window started counts here.
    const ktb::SettingsLocation location = ktb::settingsLocation(ktb::programDirectory());
    return QFile::decodeName(ktb::comDevicePath(name.toStdString(), ktb::readPortMappings(location),
                                                QFile::encodeName(systemRoot).toStdString())
                                 .c_str());
}

} // namespace

class TestPortList : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void openedListShowsWhatEachNumberReaches();
    void closeRemembersANewAdapterOnce_data();
    void closeRemembersANewAdapterOnce();
    void adapterPluggedInWhileRunningCanBeSentTo();
    void listOpenedDuringASendKeepsItsNumbers();
    void consoleIsShownAndNeverSentTo();
    void windowAndKtbsendOpenTheSame_data();
    void windowAndKtbsendOpenTheSame();

private:
    std::unique_ptr<DeviceTree> tree_;
    QStringList reports_;
};

void TestPortList::initTestCase()
{
    // Done once for all tests, with the test program's own path.
    ktb::setUpApplication(*qobject_cast<QApplication *>(QCoreApplication::instance()),
                          QCoreApplication::applicationFilePath());
}

void TestPortList::init()
{
    // Each test gets a fresh device tree; failure reports go into reports_ so a test can end by
    // checking that none came.
    tree_ = std::make_unique<DeviceTree>();
    QVERIFY(tree_->isValid());
    reports_.clear();
    ktb::setFailureReporter([this](const QString &text) { reports_ << text; });
}

void TestPortList::cleanup()
{
    // The reporter is unset before the tree goes, then the settings file is removed for the next
    // test.
    ktb::setFailureReporter(nullptr);
    tree_.reset();
    QFile::remove(settingsPath());
}

void TestPortList::openedListShowsWhatEachNumberReaches()
{
    // PortNum=1 selects the second entry, which is why the closed list reads COM2 at the end.
    ktb::test::writeRaw(settingsPath(), "[General]\nPortNum=1\nSend=0\n");
    // An on-board UART and the adapter take COM1 and COM2; the loop below expects entries at index
    // 2 to 8 to have no description.
    tree_->build({"uart:ttyS0=4", "by-id:" + ftdi + ">ttyUSB0"});
    TForm1 form(nullptr, tree_->root());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    TPortList *list = form.ComboBox2;

    // Descriptions are checked with the popup open, since that is where the list shows them.
    list->showPopup();
    QAbstractItemView *view = list->view();
    QTRY_VERIFY(view->isVisible());
    QCOMPARE(list->description(0), QStringLiteral("on-board (ttyS0)"));
    QCOMPARE(list->description(1), QStringLiteral("FTDI FT232R USB UART (ttyUSB0)"));
    for (int index = 2; index < 9; ++index)
        QCOMPARE(list->description(index), QString());
    // The adapter's tooltip names its by-id link under the tree's root, not the ttyUSB0 node it
    // points to.
    QCOMPARE(list->itemData(1, Qt::ToolTipRole).toString(),
             tree_->rooted(QStringLiteral("@/dev/serial/by-id/") + ftdi));

    // Wider than the control, and every entry has the room it asks for.
    QVERIFY2(list->popupWidthHint() > list->width(),
             qPrintable(QString::number(list->popupWidthHint())));
    QVERIFY(view->window()->width() >= list->popupWidthHint());
    // For each entry, scroll it into view and build the delegate's size hint from the view's own
    // font. The entry passes when it is at least that wide and lies wholly inside the viewport.
    for (int index = 0; index < list->count(); ++index) {
        const QModelIndex item = view->model()->index(index, 0);
        view->scrollTo(item);
        const QRect shown = view->visualRect(item);
        QStyleOptionViewItem option;
        option.initFrom(view);
        option.font = view->font();
        option.fontMetrics = QFontMetrics(view->font());
        const int wanted = view->itemDelegate()->sizeHint(option, item).width();
        QVERIFY2(shown.width() >= wanted && shown.left() >= 0 &&
                     shown.right() < view->viewport()->width(),
                 qPrintable(QStringLiteral("COM%1: %2 px shown of %3 at %4")
                                .arg(index + 1)
                                .arg(shown.width())
                                .arg(wanted)
                                .arg(shown.left())));
    }
    list->hidePopup();
    // Closed, the list names the port alone.
    QCOMPARE(list->currentText(), QStringLiteral("COM2"));
    QVERIFY(reports_.isEmpty());
}

void TestPortList::closeRemembersANewAdapterOnce_data()
{
    // Both line endings are run, so the line the close adds must follow the file's own ending.
    QTest::addColumn<QByteArray>("lineBreak");
    QTest::newRow("LF") << QByteArray("\n");
    QTest::newRow("CRLF") << QByteArray("\r\n");
}

void TestPortList::closeRemembersANewAdapterOnce()
{
    QFETCH(QByteArray, lineBreak);
    // The five keys as the window will write them back, so only [Ports] may change.
    const QByteArray before = QByteArray("; transmitter in the rack\n[General]\nFrequency=100000\n"
                                         "Level=115\nPreemphasis=0\nPortNum=0\nSend=0\n\n"
                                         "; the simulator\n[Ports]\nCOM1=/nonexistent/ttyKTB\n")
                                  .replace("\n", lineBreak);
    ktb::test::writeRaw(settingsPath(), before);
    tree_->build({"by-id:" + ftdi + ">ttyUSB0"});
    // The adapter's path exactly as the close is expected to write it after "COM2=".
    const QByteArray adapter = tree_->rooted(QStringLiteral("@/dev/serial/by-id/") + ftdi).toUtf8();

    {
        // The block destroys the form before the file is read back.
        TForm1 form(nullptr, tree_->root());
        QCOMPARE(form.ComboBox2->description(1), QStringLiteral("FTDI FT232R USB UART (ttyUSB0)"));
        form.show();
        QVERIFY(form.close());
    }
    const QByteArray after = ktb::test::readRaw(settingsPath());
    // COM1 is already mapped to the simulator, so the adapter sits at COM2. Its mapping is the
    // only change: one line at the end, after the existing [Ports] entry.
    QCOMPARE(after, before + "COM2=" + adapter + lineBreak);

    // Known now: the next close adds nothing.
    {
        TForm1 form(nullptr, tree_->root());
        QCOMPARE(form.ComboBox2->description(1), QStringLiteral("FTDI FT232R USB UART (ttyUSB0)"));
        form.show();
        QVERIFY(form.close());
    }
    // The second close leaves the file byte for byte as the first close left it.
    QCOMPARE(ktb::test::readRaw(settingsPath()), after);
    QVERIFY(reports_.isEmpty());
}

void TestPortList::adapterPluggedInWhileRunningCanBeSentTo()
{
    ktb::test::writeRaw(settingsPath(), "[General]\nSend=0\n");
    // With no devices, COM1 starts without a description.
    tree_->build({});
    TForm1 form(nullptr, tree_->root());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.ComboBox2->description(0), QString());

    // The adapter appears while the form runs; only opening the popup makes the list pick it up,
    // now as COM1.
    tree_->build({"by-id:" + ftdi + ">ttyACM0"});
    form.ComboBox2->showPopup();
    QCOMPARE(form.ComboBox2->description(0), QStringLiteral("FTDI FT232R USB UART (ttyACM0)"));
    form.ComboBox2->hidePopup();
    form.ComboBox2->setCurrentIndex(0);

    form.BitBtn1Click(form.BitBtn1);
    // The adapter's node must receive all 24 bytes of the two passes within 5000 ms.
    QCOMPARE(tree_->pty(QStringLiteral("ttyACM0"))->readMaster(24, 5000).size(), 24);
    // A silent peer: the box stays empty; the tooltip says the send went out.
    QCOMPARE(form.Memo1->toPlainText(), QString());
    QVERIFY2(form.Memo1->toolTip().startsWith(
                 QStringLiteral("Sent 100000 kHz, 115 dBuV, 75 us (US) to COM1 (%1) at ")
                     .arg(tree_->rooted(QStringLiteral("@/dev/serial/by-id/") + ftdi))),
             qPrintable(form.Memo1->toolTip()));
    QVERIFY(form.Memo1->toolTip().endsWith(QStringLiteral(": 24 of 24 bytes, no reply")));
    QVERIFY(reports_.isEmpty());
}

void TestPortList::listOpenedDuringASendKeepsItsNumbers()
{
    ktb::test::writeRaw(settingsPath(), "[General]\nSend=0\n");
    tree_->build({"node:ttyUSB0"});
    TForm1 form(nullptr, tree_->root());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.ComboBox2->description(0), QStringLiteral("ttyUSB0"));
    QCOMPARE(form.ComboBox2->description(1), QString());

    // Plugged in just before the press; the list is opened in the send's own
    // event drain, which must not find it.
    tree_->build({"node:ttyUSB0", "node:ttyUSB1"});
    // This value tells "timer never ran" apart from an empty description.
    QString shownDuringSend = QStringLiteral("not opened");
    // A zero-delay timer runs only when events are processed, which here is inside BitBtn1Click's
    // own event drain.
    QTimer::singleShot(0, &form, [&] {
        form.ComboBox2->showPopup();
        shownDuringSend = form.ComboBox2->description(1);
        form.ComboBox2->hidePopup();
    });
    form.BitBtn1Click(form.BitBtn1);
    QCOMPARE(tree_->pty(QStringLiteral("ttyUSB0"))->readMaster(24, 5000).size(), 24);
    // Empty means the list opened mid-send kept its old entries and did not show ttyUSB1.
    QCOMPARE(shownDuringSend, QString());

    // Once the send is over, a new opening finds the second node.
    form.ComboBox2->showPopup();
    QCOMPARE(form.ComboBox2->description(1), QStringLiteral("ttyUSB1"));
    form.ComboBox2->hidePopup();
    QVERIFY(reports_.isEmpty());
}

// The on-board port that the kernel uses as its console keeps its number, but the
// list names it as the console, and "Send Now" on it refuses before any open.
void TestPortList::consoleIsShownAndNeverSentTo()
{
    ktb::test::writeRaw(settingsPath(), "[General]\nPortNum=0\nSend=0\n");
    // ttyS0 is both an on-board UART and the kernel's console; ttyS1 is a plain UART.
    tree_->build({"uart:ttyS0=4", "console:ttyS0", "uart:ttyS1=4"});
    TForm1 form(nullptr, tree_->root());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.ComboBox2->description(0), QStringLiteral("console (ttyS0)"));
    QCOMPARE(form.ComboBox2->description(1), QStringLiteral("on-board (ttyS1)"));
    QCOMPARE(form.ComboBox2->currentText(), QStringLiteral("COM1"));

    form.BitBtn1Click(form.BitBtn1);
    QCOMPARE(form.Memo1->toPlainText(), QStringLiteral("Unable to open the COM port!\n"));
    QCOMPARE(form.Memo1->toolTip(),
             tree_->rooted(QStringLiteral(
                 "COM1 (@/dev/ttyS0): Can't open specified device COM1: ttyS0 is the system "
                 "console, not a transmitter port - if the transmitter is on a USB adapter, map "
                 "COM1 to it in the [Ports] section of the settings file, for example "
                 "COM1=/dev/ttyUSB0")));
    // Nothing may reach ttyS0 within 200 ms: the refusal comes before any open.
    QCOMPARE(tree_->pty(QStringLiteral("ttyS0"))->readMaster(1, 200), QByteArray());
    QVERIFY(reports_.isEmpty());
}

void TestPortList::windowAndKtbsendOpenTheSame_data()
{
    QTest::addColumn<QByteArray>("ports"); // [Ports] as edited while the window runs
    // The COM numbers at which the window is expected to open the adapter.
    QTest::addColumn<QList<int>>("adapterAt");

    // The window gave the adapter COM1 at its start; then the operator says where
    // it is, or what COM1 is.
    QTest::newRow("adapter mapped to another number")
        << QByteArray("COM3=@ADAPTER@\n") << QList<int>{3};
    // With COM1 taken by another device, the window is expected to reach the adapter only at COM2.
    QTest::newRow("its number mapped to another device")
        << QByteArray("COM1=/nonexistent/ttyKTB\n") << QList<int>{2};
}

void TestPortList::windowAndKtbsendOpenTheSame()
{
    QFETCH(QByteArray, ports);
    QFETCH(QList<int>, adapterAt);
    ktb::test::writeRaw(settingsPath(), "[General]\nSend=0\n");
    tree_->build({"by-id:" + ftdi + ">ttyUSB0"});
    const QString adapter = tree_->rooted(QStringLiteral("@/dev/serial/by-id/") + ftdi);
    // The form is built before [Ports] is edited, so it starts with the adapter on COM1.
    TForm1 form(nullptr, tree_->root());
    QCOMPARE(form.ComboBox2->description(0), QStringLiteral("FTDI FT232R USB UART (ttyUSB0)"));

    // The settings are rewritten with the row's [Ports], with @ADAPTER@ replaced by the adapter's
    // rooted path.
    ktb::test::writeRaw(settingsPath(), "[General]\nSend=0\n[Ports]\n" +
                                            ports.replace("@ADAPTER@", adapter.toUtf8()));
    QList<int> windowSentToAdapter;
    // Each of COM1 to COM9 is pressed in turn. The device VaComm1 ends up with must equal what
    // ktbsendOpens gives for the same name.
    for (int number = 1; number <= 9; ++number) {
        const QString name = QStringLiteral("COM%1").arg(number);
        form.ComboBox2->setCurrentIndex(number - 1);
        form.BitBtn1Click(form.BitBtn1);
        const QString opened = QFile::decodeName(form.VaComm1->DevicePath().c_str());
        QCOMPARE(opened, ktbsendOpens(name, tree_->root()));
        if (opened == adapter)
            windowSentToAdapter << number;
    }
    // The adapter must be reached at exactly the expected numbers, in order, and at no other.
    QCOMPARE(windowSentToAdapter, adapterAt);
}

QTEST_MAIN(TestPortList)
#include "test_portlist.moc"
