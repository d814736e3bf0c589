// COM numbering over device trees built in a temporary folder: the nodes are
// links to pseudo-terminals, the by-id links point at them as udev's do, and
// /sys says which on-board ports have a UART. Between scans, what a scan
// added is kept as the save at close keeps it in [Ports].

#include "devicetree.h"
#include "link/comports.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <map>
#include <memory>
#include <sys/inotify.h>

using ktb::test::DeviceTree;

namespace {

// By-id link names in the form udev gives them: a bus prefix, the vendor and product, a serial
// number, then the interface and port suffix. The adapterName rows below cut such a name down to
// the name shown in the descriptions, so this one becomes "FTDI FT232R USB UART".
const QString ftdi = QStringLiteral("usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0");
const QString cp2102 =
    QStringLiteral("usb-Silicon_Labs_CP2102_USB_to_UART_Bridge_Controller_0001-if00-port0");
// Joined with a link name, this gives an expected path as the rows write it; the leading "@"
// becomes the tree's root through DeviceTree::rooted before any comparison.
const QString byId = QStringLiteral("@/dev/serial/by-id/");

// Paths as the link keeps them (the system's bytes), and back for the tables.
std::string native(const QString &path)
{
    // encodeName gives the file name in the local 8-bit encoding, which is the form the link's
    // std::string paths take.
    return QFile::encodeName(path).toStdString();
}

QString shown(const std::string &path)
{
    // Undoes native, so the tables compare QStrings and a failing comparison prints readable
    // paths.
    return QFile::decodeName(path.c_str());
}

// One scan: what is plugged in (as DeviceTree::build takes it), and what each
// COM number should reach. Expected ports: "n=<path>|<description>"; numbers not listed must keep
// the fallback with nothing to say. "@" stands for the tree's root.
struct Scan
{
    // Entries as this file's rows use them: "by-id:<link>><node>", "uart:<node>=<type>",
    // "console:<node>" and "node:<name>".
    QStringList tree;
    QStringList ports;
    // "n=<path>" lines that numberComPorts must report as newly numbered in this scan; numbering()
    // then merges them into the kept mappings, so the next scan starts from them.
    QStringList added;
};

} // namespace

// Registers Scan and its list with Qt's type system, so they can be used as QTest data columns.
Q_DECLARE_METATYPE(Scan)
Q_DECLARE_METATYPE(QList<Scan>)

class TestComPorts : public QObject
{
    Q_OBJECT

private slots:
    void numbering_data();
    void numbering();
    void scanReadsNoDeviceAndSkipsUnknownUarts();
    void mappingWinsAtOpen();
    void adapterName_data();
    void adapterName();

private:
    // Replaced at the start of each test or data row, so every run builds on a fresh temporary
    // tree.
    std::unique_ptr<DeviceTree> tree_;
};

// Each row gives one hand-written [Ports] and a list of scans that run in order on one tree; a
// later scan sees what the earlier ones added.
void TestComPorts::numbering_data()
{
    QTest::addColumn<QStringList>("hand"); // [Ports] as the operator wrote it: "n=<path>"
    QTest::addColumn<QList<Scan>>("scans");

    const QString ftdiPath = byId + ftdi;
    const QString cpPath = byId + cp2102;
    const QString ftdiName = QStringLiteral("FTDI FT232R USB UART");
    const QString cpName = QStringLiteral("Silicon Labs CP2102 USB to UART Bridge Controller");

    // With nothing plugged in, all nine numbers show the fallback /dev/ttyS0 to /dev/ttyS8 with no
    // description, and nothing is added.
    QTest::newRow("no device") << QStringList() << QList<Scan>{{{}, {}, {}}};
    QTest::newRow("one adapter") << QStringList()
                                 << QList<Scan>{{{"by-id:" + ftdi + ">ttyUSB0"},
                                                 {"1=" + ftdiPath + "|" + ftdiName + " (ttyUSB0)"},
                                                 {"1=" + ftdiPath}}};
    // The FTDI adapter takes COM1 in the first scan; in the second, COM1 is already kept, so the
    // CP2102 gets COM2 and only COM2 is added.
    QTest::newRow("two adapters, FTDI first")
        << QStringList()
        << QList<Scan>{{{"by-id:" + ftdi + ">ttyUSB0"},
                        {"1=" + ftdiPath + "|" + ftdiName + " (ttyUSB0)"},
                        {"1=" + ftdiPath}},
                       {{"by-id:" + ftdi + ">ttyUSB0", "by-id:" + cp2102 + ">ttyUSB1"},
                        {"1=" + ftdiPath + "|" + ftdiName + " (ttyUSB0)",
                         "2=" + cpPath + "|" + cpName + " (ttyUSB1)"},
                        {"2=" + cpPath}}};
    // The same as the row above with the plug order swapped: the numbers follow which adapter was
    // seen first across scans, not the adapter's make.
    QTest::newRow("two adapters, CP2102 first")
        << QStringList()
        << QList<Scan>{{{"by-id:" + cp2102 + ">ttyUSB0"},
                        {"1=" + cpPath + "|" + cpName + " (ttyUSB0)"},
                        {"1=" + cpPath}},
                       {{"by-id:" + cp2102 + ">ttyUSB0", "by-id:" + ftdi + ">ttyUSB1"},
                        {"1=" + cpPath + "|" + cpName + " (ttyUSB0)",
                         "2=" + ftdiPath + "|" + ftdiName + " (ttyUSB1)"},
                        {"2=" + ftdiPath}}};
    // Within one scan the numbers do not follow kernel node order: the FTDI adapter on ttyUSB1
    // gets COM1. Once both numbers are kept, unplugging and replugging adds nothing.
    QTest::newRow("unplugged and plugged in again keeps both numbers")
        << QStringList()
        << QList<Scan>{{{"by-id:" + cp2102 + ">ttyUSB0", "by-id:" + ftdi + ">ttyUSB1"},
                        {"1=" + ftdiPath + "|" + ftdiName + " (ttyUSB1)",
                         "2=" + cpPath + "|" + cpName + " (ttyUSB0)"},
                        {"1=" + ftdiPath, "2=" + cpPath}},
                       // The FTDI adapter out: its number stays taken.
                       {{"by-id:" + cp2102 + ">ttyUSB0"},
                        {"1=" + ftdiPath + "|" + ftdiName + " (unplugged)",
                         "2=" + cpPath + "|" + cpName + " (ttyUSB0)"},
                        {}},
                       // Back in, under another kernel name.
                       {{"by-id:" + cp2102 + ">ttyUSB0", "by-id:" + ftdi + ">ttyUSB2"},
                        {"1=" + ftdiPath + "|" + ftdiName + " (ttyUSB2)",
                         "2=" + cpPath + "|" + cpName + " (ttyUSB0)"},
                        {}}};
    // ttyS0 is listed as on-board at its own fallback number, COM1. ttyS1, given type 0, gets no
    // entry, so the adapter takes COM2. Only the adapter is added.
    QTest::newRow("on-board port with a UART beside an adapter")
        << QStringList()
        << QList<Scan>{
               {{"uart:ttyS0=4", "uart:ttyS1=0", "by-id:" + ftdi + ">ttyUSB0"},
                {"1=@/dev/ttyS0|on-board (ttyS0)", "2=" + ftdiPath + "|" + ftdiName + " (ttyUSB0)"},
                {"2=" + ftdiPath}}};
    // A send to the console is refused; the list says so whatever the number reaches.
    QTest::newRow("on-board port that is the console")
        << QStringList()
        << QList<Scan>{{{"uart:ttyS0=4", "console:ttyS0", "uart:ttyS1=4"},
                        {"1=@/dev/ttyS0|console (ttyS0)", "2=@/dev/ttyS1|on-board (ttyS1)"},
                        {}}};
    // The hand mapping already reaches the adapter through COM3, so the adapter gets no second
    // number, and its description says console.
    QTest::newRow("hand mapping through a link to the console")
        << QStringList{"3=@/dev/serial/by-id/" + ftdi}
        << QList<Scan>{{{"by-id:" + ftdi + ">ttyUSB0", "console:ttyUSB0"},
                        {"3=" + ftdiPath + "|console (ttyUSB0)"},
                        {}}};
    // ttyS9's own number would be COM10, beyond the nine listed, so it is left out. The plain node
    // ttyACM0 takes COM1, and it is added under its node path.
    QTest::newRow("on-board port past COM9 gives no number")
        << QStringList()
        << QList<Scan>{{{"uart:ttyS9=4", "node:ttyACM0"},
                        {"1=@/dev/ttyACM0|ttyACM0"},
                        {"1=@/dev/ttyACM0"}}};
    // A hand line keeps its number even when its path does not exist: COM1 shows that path with an
    // empty description, and ttyS0 gets no other number.
    QTest::newRow("hand mapping wins over an on-board port")
        << QStringList{"1=/nonexistent/ttyKTB"}
        << QList<Scan>{{{"uart:ttyS0=4", "by-id:" + ftdi + ">ttyUSB0"},
                        {"1=/nonexistent/ttyKTB|", "2=" + ftdiPath + "|" + ftdiName + " (ttyUSB0)"},
                        {"2=" + ftdiPath}}};
    // Mapping the adapter's node by hand counts as mapping the adapter. It gets no new number, yet
    // COM3 still shows the adapter's name.
    QTest::newRow("hand mapping of the node keeps the adapter's number")
        << QStringList{"3=@/dev/ttyUSB0"}
        << QList<Scan>{{{"by-id:" + ftdi + ">ttyUSB0"},
                        {"3=@/dev/ttyUSB0|" + ftdiName + " (ttyUSB0)"},
                        {}}};
    // Only COM5 is free, and it is ttyS4's own fallback number, so the on-board port shows there.
    // The adapter finds no free number and is left out.
    QTest::newRow("all nine taken")
        << QStringList{"1=/dev/a", "2=/dev/b", "3=/dev/c", "4=/dev/d",
                       "6=/dev/f", "7=/dev/g", "8=/dev/h", "9=/dev/i"}
        << QList<Scan>{{{"uart:ttyS4=4", "by-id:" + ftdi + ">ttyUSB0"},
                        {"1=/dev/a|", "2=/dev/b|", "3=/dev/c|", "4=/dev/d|",
                         "5=@/dev/ttyS4|on-board (ttyS4)", "6=/dev/f|", "7=/dev/g|", "8=/dev/h|",
                         "9=/dev/i|"},
                        {}}};
    // ttyUSB0 is reached through its by-id link and is not numbered a second time as a node. Nodes
    // with no link show under their kernel name and are added by node path.
    QTest::newRow("by-id link and its ttyUSB node counted once")
        << QStringList()
        << QList<Scan>{{{"by-id:" + ftdi + ">ttyUSB0", "node:ttyUSB1", "node:ttyACM0"},
                        {"1=" + ftdiPath + "|" + ftdiName + " (ttyUSB0)", "2=@/dev/ttyUSB1|ttyUSB1",
                         "3=@/dev/ttyACM0|ttyACM0"},
                        {"1=" + ftdiPath, "2=@/dev/ttyUSB1", "3=@/dev/ttyACM0"}}};
}

void TestComPorts::numbering()
{
    QFETCH(QStringList, hand);
    QFETCH(QList<Scan>, scans);
    tree_ = std::make_unique<DeviceTree>();
    QVERIFY(tree_->isValid());

    // Turns "n=<path>" lines into PortPaths, resolving "@" against the tree's root, so that hand
    // lines and expected additions are compared in the link's own form.
    const auto mappings = [this](const QStringList &lines) {
        ktb::PortPaths map;
        for (const QString &line : lines)
            map.emplace(line.section(u'=', 0, 0).toInt(),
                        native(tree_->rooted(line.section(u'=', 1))));
        return map;
    };
    // Passing the tree's root makes the link read /dev and /sys under the temporary folder instead
    // of the system's.
    const std::string root = native(tree_->root());
    ktb::PortPaths kept = mappings(hand);
    int scanNumber = 0;
    for (const Scan &scan : scans) {
        ++scanNumber;
        tree_->build(scan.tree);
        // build reports its own failures through QTest, so this stops before comparing against a
        // half-built tree.
        if (QTest::currentTestFailed())
            return;
        const ktb::ComNumbering numbering = ktb::numberComPorts(kept, root);

        QStringList got;
        QStringList expected;
        QCOMPARE(numbering.ports.size(), std::size_t(9));
        for (int number = 1; number <= 9; ++number) {
            const ktb::ComPort &port = numbering.ports[std::size_t(number - 1)];
            QCOMPARE(port.number, number);
            got << QStringLiteral("%1=%2|%3")
                       .arg(number)
                       .arg(shown(port.devicePath), shown(port.description));
            // Every number starts at its fallback, such as "3=@/dev/ttyS2|" for COM3, and then the
            // row's listed ports overwrite their own slots.
            expected << tree_->rooted(
                QStringLiteral("%1=@/dev/ttyS%2|").arg(number).arg(number - 1));
        }
        for (const QString &line : scan.ports)
            expected[line.section(u'=', 0, 0).toInt() - 1] = tree_->rooted(line);
        QVERIFY2(got == expected, qPrintable(QStringLiteral("scan %1:\n got %2\nwant %3")
                                                 .arg(scanNumber)
                                                 .arg(got.join(u' '), expected.join(u' '))));
        QVERIFY(numbering.added == mappings(scan.added));
        // The save at close remembers what was added; hand lines stay as they are.
        for (const auto &[number, path] : numbering.added)
            QVERIFY(kept.emplace(number, path).second);
        // What an open of each name reaches is what the list shows.
        for (const ktb::ComPort &port : numbering.ports)
            QCOMPARE(shown(ktb::comDevicePath("COM" + std::to_string(port.number), kept, root)),
                     shown(port.devicePath));
        QCOMPARE(ktb::comDevicePath("COM0", kept, root), std::string());
    }
}

void TestComPorts::scanReadsNoDeviceAndSkipsUnknownUarts()
{
    tree_ = std::make_unique<DeviceTree>();
    QVERIFY(tree_->isValid());
    tree_->build({"by-id:" + ftdi + ">ttyUSB0", "uart:ttyS0=0", "uart:ttyS1=4", "node:ttyACM10",
                  "node:ttyACM9"});
    // A device that nobody may open: the scan must not need to.
    const QString locked = tree_->root() + QStringLiteral("/dev/ttyUSB3");
    // A dangling link stands in for a device that nobody may open. It must still be listed under
    // its own name, which shows that the scan works from names alone.
    QVERIFY(QFile::link(QStringLiteral("/nonexistent/ttyUSB3"), locked));
    // An on-board port with no type file says nothing about a UART.
    QVERIFY(QDir(tree_->root()).mkpath(QStringLiteral("sys/class/tty/ttyS2")));

    const std::vector<ktb::SerialDevice> devices = ktb::findSerialDevices(native(tree_->root()));
    QStringList got;
    for (const ktb::SerialDevice &device : devices)
        got << shown(device.kernelName) + u'=' + shown(device.path).replace(tree_->root(), "@");
    // ttyACM9 comes before ttyACM10, so names with the same stem are ordered by their number, not
    // character by character.
    QCOMPARE(got, (QStringList{"ttyUSB0=" + byId + ftdi, "ttyUSB3=@/dev/ttyUSB3",
                               "ttyACM9=@/dev/ttyACM9", "ttyACM10=@/dev/ttyACM10",
                               "ttyS1=@/dev/ttyS1"}));
    QCOMPARE(devices.back().kind, ktb::SerialDevice::Kind::OnBoard);
    QCOMPARE(devices.back().onBoardIndex, 1);

    // Nothing behind the names was opened: inotify reports every open of the
    // pseudo-terminals while the scan runs again.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watch >= 0);
    const auto closeWatch = qScopeGuard([watch] { ::close(watch); });
    for (const auto &[name, pty] : tree_->ptys())
        QVERIFY2(::inotify_add_watch(watch, pty->slavePath().toLocal8Bit().constData(), IN_OPEN) >=
                     0,
                 qPrintable(name));
    const auto opens = [watch] {
        // The alignment lets each record be read in place as an inotify_event; each record takes
        // the header plus len name bytes.
        alignas(inotify_event) char buffer[4096];
        int events = 0;
        ssize_t n;
        while ((n = ::read(watch, buffer, sizeof buffer)) > 0) {
            for (char *p = buffer; p < buffer + n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(p);
                ++events;
                p += sizeof(inotify_event) + event->len;
            }
        }
        return events;
    };
    QCOMPARE(ktb::findSerialDevices(native(tree_->root())).size(), devices.size());
    QCOMPARE(ktb::numberComPorts({}, native(tree_->root())).ports.size(), std::size_t(9));
    // The scans are run again under the watch, and neither of them opens any of the
    // pseudo-terminals.
    QCOMPARE(opens(), 0);
    // The watch does see an open when there is one.
    const int fd = ::open(qPrintable(tree_->pty(QStringLiteral("ttyUSB0"))->slavePath()),
                          O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(fd >= 0);
    ::close(fd);
    // Exactly one event for this one open shows that the watch works, so the zero above is
    // meaningful.
    QCOMPARE(opens(), 1);
}

void TestComPorts::mappingWinsAtOpen()
{
    // The list numbered the adapter COM1; the operator has since given COM1 to
    // another device by hand, with no new scan.
    ktb::SerialDevice adapter;
    adapter.path = "/dev/serial/by-id/x";
    adapter.kernelName = "ttyUSB0";
    const ktb::PortPaths given{{1, adapter.path}};
    // "given" is the mapping as it stood when the list was made; "edited" is [Ports] now, and it
    // includes a COM0 entry that must still give nothing.
    const ktb::PortPaths edited{{1, "/dev/ttyKTB"}, {0, "/x"}};
    const auto opens = [&](const std::string &name) {
        return shown(ktb::comDevicePath(name, edited, given, {adapter}, "/"));
    };
    QCOMPARE(opens("COM1"), QStringLiteral("/dev/ttyKTB"));
    // The adapter, displaced from COM1 by the edit, is reached at COM2; COM3 has nothing mapped
    // and falls back to its on-board path under the root "/".
    QCOMPARE(opens("COM2"), QStringLiteral("/dev/serial/by-id/x"));
    QCOMPARE(opens("COM3"), QStringLiteral("/dev/ttyS2"));
    // COM0 names no device, whatever [Ports] holds.
    QCOMPARE(opens("COM0"), QString());
}

// In these rows the "usb-" prefix, the serial number and the interface and port suffix are cut,
// and underscores become spaces. A double underscore yields one space, as the Arduino row shows.
// The non-usb name keeps its prefix. With nothing left to cut, the name is returned unchanged.
void TestComPorts::adapterName_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("expected");
    QTest::newRow("FTDI with serial") << ftdi << "FTDI FT232R USB UART";
    QTest::newRow("CP2102, numeric serial")
        << cp2102 << "Silicon Labs CP2102 USB to UART Bridge Controller";
    QTest::newRow("no serial number") << "usb-1a86_USB_Serial-if00-port0"
                                      << "1a86 USB Serial";
    QTest::newRow("ACM, no port suffix")
        << "usb-Arduino__www.arduino.cc__0043_75833353035351C0E1A1-if00"
        << "Arduino www.arduino.cc 0043";
    QTest::newRow("not usb") << "pci-Some_Card_12AB-if01"
                             << "pci-Some Card";
    QTest::newRow("nothing to cut") << "usb--if00"
                                    << "usb--if00";
}

void TestComPorts::adapterName()
{
    QFETCH(QString, link);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromStdString(ktb::adapterNameFromById(link.toStdString())), expected);
}

QTEST_GUILESS_MAIN(TestComPorts)
#include "test_comports.moc"
