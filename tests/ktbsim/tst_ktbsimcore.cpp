/*
 * Checks the simulator core: describeFrame turns a three-byte frame into one text line, hexText
 * formats bytes, parseArguments turns command-line words into options or an error, and replyTo
 * picks the bytes sent back for a frame. Each table-driven check pairs a *_data function, which
 * adds columns and rows, with a test function that QFETCHes those columns by name and runs once
 * per row. Argument strings are converted into std::string storage before being handed over as
 * string views.
 */
#include "frame.h"
#include "options.h"

#include <QtTest>

using ktbsim::Frame;

// Registering both types lets QTest::addColumn and QFETCH use them as column types.
Q_DECLARE_METATYPE(Frame)
Q_DECLARE_METATYPE(std::vector<std::uint8_t>)

class TestKtbsimCore : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs describeFrame once for each row this function adds, matching them by name.
    void describeFrame_data();
    void describeFrame();
    void hexTextOfPartialFrame();
    void parseArguments_data();
    void parseArguments();
    void replyTo();
};

void TestKtbsimCore::describeFrame_data()
{
    QTest::addColumn<Frame>("frame");
    QTest::addColumn<QString>("line");

    // Bytes two and three form a big-endian count of 10 kHz steps: 0x2710 = 10000, giving 100000
    // kHz.
    QTest::newRow("default frequency") << Frame{0x01, 0x27, 0x10} << "frequency 100000 kHz";
    QTest::newRow("lowest frequency") << Frame{0x01, 0x1D, 0xB0} << "frequency 76000 kHz";
    QTest::newRow("highest frequency") << Frame{0x01, 0x2A, 0x30} << "frequency 108000 kHz";
    // 0x270F = 9999 gives 99990, so the low byte counts in single steps.
    QTest::newRow("frequency low byte only") << Frame{0x01, 0x27, 0x0F} << "frequency 99990 kHz";
    // No range check is expected: 0xFFFF = 65535 still prints as 655350 kHz, above the highest
    // row.
    QTest::newRow("frequency all ones") << Frame{0x01, 0xFF, 0xFF} << "frequency 655350 kHz";
    // Level is byte two read directly as dBuV (0x73 = 115); byte three must be zero or the frame
    // falls back to raw.
    QTest::newRow("default level") << Frame{0x02, 0x73, 0x00} << "level 115 dBuV";
    QTest::newRow("lowest level") << Frame{0x02, 0x58, 0x00} << "level 88 dBuV";
    QTest::newRow("level byte 255") << Frame{0x02, 0xFF, 0x00} << "level 255 dBuV";
    QTest::newRow("level with nonzero last byte") << Frame{0x02, 0x73, 0x01} << "raw 02 73 01";
    // A fixed frame accepts only zero data bytes; any nonzero byte gives the raw form.
    QTest::newRow("fixed") << Frame{0x03, 0x00, 0x00} << "fixed";
    QTest::newRow("fixed with nonzero first data") << Frame{0x03, 0x01, 0x00} << "raw 03 01 00";
    QTest::newRow("fixed with nonzero last data") << Frame{0x03, 0x00, 0x80} << "raw 03 00 80";
    // Byte three selects pre-emphasis 0, 1 or 2; any other index or a nonzero middle byte gives
    // raw.
    QTest::newRow("pre-emphasis 75") << Frame{0x04, 0x00, 0x00} << "pre-emphasis 75 us (US)";
    QTest::newRow("pre-emphasis 50") << Frame{0x04, 0x00, 0x01} << "pre-emphasis 50 us (EU, JP)";
    QTest::newRow("pre-emphasis none") << Frame{0x04, 0x00, 0x02} << "pre-emphasis none";
    QTest::newRow("pre-emphasis index 3") << Frame{0x04, 0x00, 0x03} << "raw 04 00 03";
    QTest::newRow("pre-emphasis no selection") << Frame{0x04, 0x00, 0xFF} << "raw 04 00 FF";
    QTest::newRow("pre-emphasis nonzero middle byte") << Frame{0x04, 0x01, 0x00} << "raw 04 01 00";
    // The raw fallback prints each byte as two upper-case hex digits separated by single spaces.
    QTest::newRow("unknown code") << Frame{0x05, 0x01, 0x02} << "raw 05 01 02";
    QTest::newRow("code zero") << Frame{0x00, 0x00, 0x00} << "raw 00 00 00";
    QTest::newRow("code 0xAB hex digits upper case") << Frame{0xAB, 0xCD, 0xEF} << "raw AB CD EF";
}

void TestKtbsimCore::describeFrame()
{
    QFETCH(Frame, frame);
    QFETCH(QString, line);
    QCOMPARE(QString::fromStdString(ktbsim::describeFrame(frame)), line);
}

void TestKtbsimCore::hexTextOfPartialFrame()
{
    // A span shorter than a frame is accepted; an empty span gives an empty string with no
    // separator.
    const std::uint8_t two[] = {0x05, 0x0A};
    QCOMPARE(ktbsim::hexText(two), std::string("05 0A"));
    QCOMPARE(ktbsim::hexText(std::span<const std::uint8_t>()), std::string());
}

void TestKtbsimCore::parseArguments_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("log");
    QTest::addColumn<bool>("echo");
    QTest::addColumn<std::vector<std::uint8_t>>("fixed");
    QTest::addColumn<bool>("help");

    using Bytes = std::vector<std::uint8_t>;
    // Defaults expected with no arguments: empty paths, echo on, no fixed bytes, no help.
    QTest::newRow("no arguments: echo") << QStringList{} << true << ""
                                        << "" << true << Bytes{} << false;
    QTest::newRow("link and log, separate values")
        << QStringList{"--link", "/tmp/a", "--log", "/tmp/b"} << true << "/tmp/a"
        << "/tmp/b" << true << Bytes{} << false;
    // Only the first '=' separates name from value, so the value keeps the later one.
    QTest::newRow("link with equals sign") << QStringList{"--link=/tmp/a=b"} << true << "/tmp/a=b"
                                           << "" << true << Bytes{} << false;
    QTest::newRow("reply none") << QStringList{"--reply", "none"} << true << ""
                                << "" << false << Bytes{} << false;
    // A later --reply replaces an earlier one.
    QTest::newRow("reply echo after none: last wins")
        << QStringList{"--reply=none", "--reply", "echo"} << true << ""
        << "" << true << Bytes{} << false;
    // ack takes one or two hex digits for exactly one byte, so "ack:f" gives 0x0F.
    QTest::newRow("ack two digits") << QStringList{"--reply", "ack:06"} << true << ""
                                    << "" << false << Bytes{0x06} << false;
    QTest::newRow("ack one digit") << QStringList{"--reply", "ack:f"} << true << ""
                                   << "" << false << Bytes{0x0F} << false;
    // hex needs a nonzero, even count of digits in either case, with no separators.
    QTest::newRow("hex mixed case") << QStringList{"--reply=hex:06a5Ff"} << true << ""
                                    << "" << false << Bytes{0x06, 0xA5, 0xFF} << false;
    QTest::newRow("hex zero byte") << QStringList{"--reply=hex:00"} << true << ""
                                   << "" << false << Bytes{0x00} << false;
    // The link given before --help is still kept.
    QTest::newRow("help among others") << QStringList{"--link", "x", "--help"} << true << "x"
                                       << "" << true << Bytes{} << true;

    // Invalid rows still fill every column, but parseArguments returns before reading the later
    // ones.
    const auto bad = [](const char *name, QStringList args) {
        QTest::newRow(name) << args << false << ""
                            << "" << true << Bytes{} << false;
    };
    bad("unknown option", {"--speed", "9600"});
    bad("positional argument", {"extra"});
    bad("link without value", {"--link"});
    bad("empty link", {"--link="});
    bad("unknown reply mode", {"--reply", "nak"});
    bad("ack without digits", {"--reply", "ack:"});
    bad("ack two bytes", {"--reply", "ack:0606"});
    bad("ack three digits", {"--reply", "ack:123"});
    bad("ack not hex", {"--reply", "ack:0G"});
    bad("hex empty", {"--reply", "hex:"});
    bad("hex odd digits", {"--reply", "hex:06A"});
    bad("hex with comma", {"--reply", "hex:06,A5"});
    bad("hex with space", {"--reply", "hex:06 A5"});
    // Reply modes are matched case-sensitively.
    bad("reply mode upper case", {"--reply", "ECHO"});
}

void TestKtbsimCore::parseArguments()
{
    QFETCH(QStringList, args);
    QFETCH(bool, valid);

    // The strings must outlive the views built from them; views into temporaries would dangle.
    std::vector<std::string> storage;
    for (const QString &arg : args)
        storage.push_back(arg.toStdString());
    const std::vector<std::string_view> views(storage.begin(), storage.end());
    const ktbsim::ParsedArguments parsed = ktbsim::parseArguments(views);

    // A row is valid exactly when the parser leaves its error text empty.
    QCOMPARE(parsed.error.empty(), valid);
    if (!valid)
        return;
    QTEST(QString::fromStdString(parsed.options.linkPath), "link");
    QTEST(QString::fromStdString(parsed.options.logPath), "log");
    QTEST(parsed.options.reply.echo, "echo");
    // The byte vector is fetched by hand because it is compared with == rather than by QTEST.
    QFETCH(std::vector<std::uint8_t>, fixed);
    QVERIFY(parsed.options.reply.fixed == fixed);
    QTEST(parsed.options.help, "help");
}

void TestKtbsimCore::replyTo()
{
    const Frame frame{0x01, 0x27, 0x10};
    const auto bytes = [](std::initializer_list<std::uint8_t> list) {
        return std::vector<std::uint8_t>(list);
    };
    // A default Reply echoes the frame, echo off with no fixed bytes sends nothing, and fixed
    // bytes are returned unchanged.
    QVERIFY(ktbsim::replyTo(ktbsim::Reply{}, frame) == bytes({0x01, 0x27, 0x10}));
    QVERIFY(ktbsim::replyTo(ktbsim::Reply{false, {}}, frame).empty());
    QVERIFY(ktbsim::replyTo(ktbsim::Reply{false, {0x06, 0xA5}}, frame) == bytes({0x06, 0xA5}));
}

// Q_OBJECT is declared in this source file, so the generated moc output is included here.
QTEST_GUILESS_MAIN(TestKtbsimCore)
#include "tst_ktbsimcore.moc"
