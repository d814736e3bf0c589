/*
 * Tests how the main window, TForm1, loads settings from ktbctl.ini in the executable's directory
 * and saves them on close, using a pseudo-terminal pair as the serial port. init starts each test
 * with no settings file, a new PtyPair and a reporter that collects failure texts; cleanup undoes
 * all three. A typical test writes the file, constructs the window (construction loads the
 * settings and may send to the port at once), changes controls, then closes the window, which
 * saves. Small helpers read and write the file, drain bytes from the terminal's master side and
 * redirect standard error into a temporary file.
 */
#include "app/application.h"
#include "app/errorreport.h"
#include "app/unit1.h"
#include "link/vacomm.h"
#include "permissions.h"
#include "ptypair.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryFile>
#include <QtTest>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <unistd.h>

using ktb::test::PtyPair;

namespace {

QString settingsPath()
{
    // The settings file sits beside the test binary, the same directory that ProgramDir is checked
    // against below.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/ktbctl.ini");
}

QByteArray readSettings()
{
    QFile file(settingsPath());
    // A file that is missing or cannot be opened gives an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeSettings(const QByteArray &content)
{
    QFile file(settingsPath());
    // If the open fails, QVERIFY marks the test as failed and returns from this helper.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// Everything the program has put on the line so far, without waiting.
QByteArray drain(PtyPair &pty)
{
    QByteArray all;
    char buffer[256];
    ssize_t n;
    // Reading stops at the first call that returns zero or an error.
    while ((n = ::read(pty.masterFd(), buffer, sizeof buffer)) > 0)
        all.append(buffer, n);
    return all;
}

// What the program writes to standard error while it lives.
class StandardErrorCapture
{
public:
    StandardErrorCapture()
    {
        // If the temporary file cannot be opened, saved_ stays -1 and isValid reports false.
        if (!file_.open())
            return;
        // This flush sends output buffered before the capture to the real standard error.
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        // If the redirection fails, the duplicate is closed and the capture is marked invalid, so
        // nothing needs to be restored later.
        if (saved_ >= 0 && ::dup2(file_.handle(), STDERR_FILENO) < 0) {
            ::close(saved_);
            saved_ = -1;
        }
    }
    ~StandardErrorCapture() { restore(); }
    StandardErrorCapture(const StandardErrorCapture &) = delete;
    StandardErrorCapture &operator=(const StandardErrorCapture &) = delete;

    bool isValid() const { return saved_ >= 0; }

    // Everything written so far; standard error is itself again afterwards.
    QByteArray take()
    {
        // Restoring flushes stderr first, so everything written so far is in the file before it is
        // read.
        restore();
        file_.seek(0);
        return file_.readAll();
    }

private:
    void restore()
    {
        // take and the destructor both call this, so the second call does nothing.
        if (saved_ < 0)
            return;
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }

    QTemporaryFile file_;
    int saved_ = -1;
};

} // namespace

class TestFormSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void firstStartShowsDefaultsAndCloseCreatesFile();
    void loadedValues_data();
    void loadedValues();
    void closeWritesControlsAsTheyStand();
    void typedOutOfRangeIsWrittenAsTyped();
    void otherSectionsAndKeysSurviveASave();
    void refusedSaveKeepsWindowOpen();
    void refusedSaveNamesItsCause_data();
    void refusedSaveNamesItsCause();
    void startUpSendRunsBeforeTheWindowShows();
    void startUpSendToMissingPort();

private:
    // A window as the program makes it, on the settings file of the moment.
    static std::unique_ptr<TForm1> openWindow() { return std::make_unique<TForm1>(); }

    // A fresh pair is made for each test in init, so no bytes carry over between tests.
    std::unique_ptr<PtyPair> pty_;
    QStringList reports_;
};

void TestFormSettings::initTestCase()
{
    // Uses the test binary's own path, so the application directory, and with it the settings
    // path, is that of the binary.
    ktb::setUpApplication(*qobject_cast<QApplication *>(QCoreApplication::instance()),
                          QCoreApplication::applicationFilePath());
}

void TestFormSettings::init()
{
    // Each test starts without a settings file, so first-run defaults apply unless the test writes
    // one.
    QFile::remove(settingsPath());
    pty_ = std::make_unique<PtyPair>();
    QVERIFY(pty_->isValid());
    reports_.clear();
    ktb::setFailureReporter([this](const QString &text) { reports_ << text; });
}

void TestFormSettings::cleanup()
{
    ktb::setFailureReporter(nullptr);
    pty_.reset();
    // Tests that put a folder where the file should be need the recursive removal; a regular file
    // is removed on the next line.
    QDir(settingsPath()).removeRecursively();
    QFile::remove(settingsPath());
}

void TestFormSettings::firstStartShowsDefaultsAndCloseCreatesFile()
{
    auto form = openWindow();
    QCOMPARE(form->SpinEdit1->text(), QStringLiteral("100000"));
    QCOMPARE(form->SpinEdit2->text(), QStringLiteral("115"));
    QCOMPARE(form->ComboBox1->currentText(), QStringLiteral("75 us (US)"));
    QCOMPARE(form->ComboBox2->currentText(), QStringLiteral("COM1"));
    QVERIFY(!form->CheckBox1->isChecked());
    QCOMPARE(form->Memo1->toPlainText(), QStringLiteral("Response:\n"));
    // ProgramDir is the application directory ending in a slash.
    QCOMPARE(QFile::decodeName(QByteArray::fromStdString(ProgramDir)),
             QCoreApplication::applicationDirPath() + u'/');
    // Constructing the window does not create the file; only the close below writes it.
    QVERIFY(!QFile::exists(settingsPath()));

    form->show();
    QVERIFY(form->close());
    // On a new file, the keys are written in this fixed order.
    QCOMPARE(readSettings(), QByteArray("[General]\nFrequency=100000\nLevel=115\nPreemphasis=0\n"
                                        "PortNum=0\nSend=0\n"));
    QVERIFY(reports_.isEmpty());
}

void TestFormSettings::loadedValues_data()
{
    QTest::addColumn<QByteArray>("general");
    QTest::addColumn<QString>("frequency");
    QTest::addColumn<QString>("level");
    QTest::addColumn<int>("preemphasis");
    QTest::addColumn<int>("port");

    // The default arguments are the first-start values, so each row names only what it changes.
    auto row = [](const char *name, const char *general, const char *frequency,
                  const char *level = "115", int preemphasis = 0, int port = 0) {
        QTest::newRow(name) << QByteArray(general) << QString::fromLatin1(frequency)
                            << QString::fromLatin1(level) << preemphasis << port;
    };
    // Hex 186A0 is 100000; this row and the next three check that the prefixes 0x, 0X, $ and a
    // bare x are all read as hex.
    row("hex 0x", "Frequency=0x186A0", "100000");
    row("hex 0X mixed case", "Frequency=0X186a0", "100000");
    row("hex $", "Frequency=$186A0", "100000");
    row("hex x", "Frequency=x186A0", "100000");
    // Values out of range are clamped to 76000..108000; values inside the range that are off the
    // step are kept.
    row("below range clamps", "Frequency=50000", "76000");
    row("above range clamps", "Frequency=200000", "108000");
    row("off the step kept", "Frequency=100005", "100005");
    // Text that does not parse leaves the default of 100000 in place, including an overflowing
    // number, which is not clamped.
    row("signed hex is not a number", "Frequency=-0x10", "100000");
    row("exponent is not a number", "Frequency=1e5", "100000");
    row("decimal point is not a number", "Frequency=100000.0", "100000");
    row("unit is not a number", "Frequency=100000 kHz", "100000");
    row("too large is not clamped", "Frequency=99999999999", "100000");
    // 0x7F is 127, which clamps to the maximum level of 120; 0 clamps to the minimum of 88.
    row("level hex clamps", "Level=0x7F", "100000", "120");
    row("level zero clamps", "Level=0", "100000", "88");
    // An index outside the list leaves the combo box with no selection, index -1 and empty text.
    row("preemphasis beyond list", "Preemphasis=3", "100000", "115", -1);
    row("preemphasis negative", "Preemphasis=-1", "100000", "115", -1);
    row("preemphasis none", "Preemphasis=2", "100000", "115", 2);
    // PortNum 9 is beyond the list and gives -1; 8 selects the ninth entry.
    row("port beyond list", "PortNum=9", "100000", "115", 0, -1);
    row("port COM9", "PortNum=8", "100000", "115", 0, 8);
}

void TestFormSettings::loadedValues()
{
    QFETCH(QByteArray, general);
    QFETCH(QString, frequency);
    QFETCH(QString, level);
    QFETCH(int, preemphasis);
    QFETCH(int, port);

    // CRLF line endings are read the same as LF.
    writeSettings("[General]\r\n" + general + "\r\n");
    auto form = openWindow();
    QCOMPARE(form->SpinEdit1->text(), frequency);
    QCOMPARE(form->SpinEdit2->text(), level);
    QCOMPARE(form->ComboBox1->currentIndex(), preemphasis);
    QCOMPARE(form->ComboBox2->currentIndex(), port);
    if (preemphasis < 0)
        QVERIFY(form->ComboBox1->currentText().isEmpty());
}

void TestFormSettings::closeWritesControlsAsTheyStand()
{
    // The invalid indices load as -1 and are written back as -1.
    writeSettings("[General]\nPreemphasis=3\nPortNum=9\n");
    auto form = openWindow();
    // The level box is emptied; the saved file shows it written as 88.
    form->SpinEdit2->editor()->selectAll();
    QTest::keyClick(form->SpinEdit2->editor(), Qt::Key_Backspace);
    form->CheckBox1->setChecked(true);
    form->show();
    QVERIFY(form->close());
    // Keys already in the file keep their place, and the missing ones are appended after them.
    QCOMPARE(readSettings(), QByteArray("[General]\nPreemphasis=-1\nPortNum=-1\nFrequency=100000\n"
                                        "Level=88\nSend=1\n"));
}

void TestFormSettings::typedOutOfRangeIsWrittenAsTyped()
{
    {
        // The scope destroys this window before the file is read and the next window is opened.
        auto form = openWindow();
        form->SpinEdit1->editor()->selectAll();
        QTest::keyClicks(form->SpinEdit1->editor(), QStringLiteral("999999"));
        form->show();
        QVERIFY(form->close());
    }
    // The typed value is saved even though it is out of range; reading it back clamps it to
    // 108000.
    QVERIFY(readSettings().contains("Frequency=999999\n"));
    auto next = openWindow();
    QCOMPARE(next->SpinEdit1->text(), QStringLiteral("108000"));
}

void TestFormSettings::otherSectionsAndKeysSurviveASave()
{
    // The file holds a comment, another section and spaces around an equals sign; the save must
    // keep all of them.
    const QByteArray before = "; made by hand\r\n[Ports]\r\nCOM3=/dev/ttyUSB0\r\n\r\n"
                              "[General]\r\nLevel = 100\r\nOwner=studio B\r\nSend=0\r\n";
    writeSettings(before);
    auto form = openWindow();
    form->SpinEdit1->setValue(88000);
    form->show();
    QVERIFY(form->close());
    // Unchanged entries keep their exact text, and new keys are appended with the file's CRLF
    // endings.
    QCOMPARE(readSettings(), QByteArray("; made by hand\r\n[Ports]\r\nCOM3=/dev/ttyUSB0\r\n\r\n"
                                        "[General]\r\nLevel = 100\r\nOwner=studio B\r\nSend=0\r\n"
                                        "Frequency=88000\r\nPreemphasis=0\r\nPortNum=0\r\n"));
}

void TestFormSettings::refusedSaveKeepsWindowOpen()
{
    // A folder where the file should be: no write can replace it, even as root.
    QVERIFY(QDir().mkpath(settingsPath()));
    auto form = openWindow();
    form->show();
    // Waits until the window is on screen, so the close goes through a real window.
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));

    // The refused close keeps the window open and reports the absolute path once.
    QVERIFY(!form->close());
    QVERIFY(form->isVisible());
    const QString expected =
        QStringLiteral("Unable to write to %1.").arg(QFileInfo(settingsPath()).absoluteFilePath());
    QCOMPARE(reports_, QStringList{expected});

    // Every later attempt saves again and fails the same way.
    QVERIFY(!form->close());
    QCOMPARE(reports_, (QStringList{expected, expected}));
    QVERIFY(form->isVisible());
    QVERIFY(QFileInfo(settingsPath()).isDir());

    // Once the file can be written, the close goes through.
    QVERIFY(QDir(settingsPath()).removeRecursively());
    // With the folder gone, the same window closes and writes the defaults.
    QVERIFY(form->close());
    QVERIFY(readSettings().startsWith("[General]\nFrequency=100000\n"));
}

void TestFormSettings::refusedSaveNamesItsCause_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("cause");
    QTest::newRow("folder where the file should be") << "folder"
                                                     << "not a regular file";
    // The expected cause is the system's text for EACCES.
    QTest::newRow("read-only file") << "read-only" << QString::fromLocal8Bit(strerror(EACCES));
    QTest::newRow("file over 8 MiB") << "big"
                                     << "too large";
}

// The box says only "Unable to write to ...", as it always has; the one line on
// standard error says why, so that whoever started the program from a terminal
// can put it right.
void TestFormSettings::refusedSaveNamesItsCause()
{
    QFETCH(QString, kind);
    QFETCH(QString, cause);
    // 8 << 20 is 8388608 newlines, so with the header the file is over 8 MiB.
    const QByteArray big = "[General]\nLevel=100\n" + QByteArray(8 << 20, '\n');
    if (kind == "folder") {
        QVERIFY(QDir().mkpath(settingsPath()));
    } else if (kind == "read-only") {
        writeSettings("[General]\nLevel=100\n");
        QVERIFY(QFile::setPermissions(settingsPath(), QFile::ReadOwner | QFile::ReadGroup));
    } else {
        writeSettings(big);
    }
    auto form = openWindow();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));

    // Standard error is captured only around the close, so the captured text is just the save's
    // message.
    StandardErrorCapture standardError;
    QVERIFY(standardError.isValid());
    bool closed = false;
    {
        // Root as the file's owner would meet it: the read-only bit stops it.
        const ktb::test::WithoutOverrides user(::geteuid() == 0);
        closed = form->close();
    }
    // take puts standard error back before the comparisons, so messages from failed checks go to
    // the terminal.
    const QString printed = QString::fromLocal8Bit(standardError.take());
    QVERIFY(!closed);
    const QString path = QFileInfo(settingsPath()).absoluteFilePath();
    QCOMPARE(printed,
             QCoreApplication::applicationName() + ": cannot save " + path + ": " + cause + u'\n');
    QCOMPARE(reports_, QStringList{"Unable to write to " + path + '.'});
    if (kind == "read-only")
        QCOMPARE(readSettings(), QByteArray("[General]\nLevel=100\n"));
    if (kind == "big")
        QVERIFY(readSettings() == big);
}

void TestFormSettings::startUpSendRunsBeforeTheWindowShows()
{
    const QByteArray pass = QByteArray::fromHex("012A30"
                                                "025800"
                                                "030000"
                                                "040001");
    // Each of these Send values checks the box, "0x1" included, and triggers the send during
    // construction.
    for (const char *send : {"1", "2", "-1", "0x1"}) {
        writeSettings(
            "[General]\nFrequency=108000\nLevel=88\nPreemphasis=1\nSend=" + QByteArray(send) +
            "\n[Ports]\nCOM1=" + pty_->slavePath().toLocal8Bit() + "\n");
        auto form = openWindow();
        // The whole sequence ran inside the construction: nothing is shown yet.
        QVERIFY(!form->isVisible());
        QVERIFY2(form->CheckBox1->isChecked(), send);
        // The expected bytes appear twice in the order shown, and the memo is left empty.
        QCOMPARE(drain(*pty_), pass + pass);
        QVERIFY(form->Memo1->toPlainText().isEmpty());
        // The port is closed again once the start-up send is done.
        QVERIFY(!form->VaComm1->Active());
    }
    // "0", an empty value and "true" all leave the box unchecked: nothing is sent and the memo
    // keeps its header.
    for (const char *send : {"0", "", "true"}) {
        writeSettings("[General]\nSend=" + QByteArray(send) +
                      "\n[Ports]\nCOM1=" + pty_->slavePath().toLocal8Bit() + "\n");
        auto form = openWindow();
        QVERIFY2(!form->CheckBox1->isChecked(), send);
        QCOMPARE(drain(*pty_), QByteArray());
        QCOMPARE(form->Memo1->toPlainText(), QStringLiteral("Response:\n"));
    }
}

void TestFormSettings::startUpSendToMissingPort()
{
    // PortNum 1 selects COM2, which is mapped to a path that does not exist.
    writeSettings("[General]\nLevel=100\nPortNum=1\nSend=1\n[Ports]\nCOM2=/nonexistent/tty\n");
    auto form = openWindow();
    // The open failure shows in the memo and not through the failure reporter; the other settings
    // are still loaded.
    QCOMPARE(form->Memo1->toPlainText(), QStringLiteral("Unable to open the COM port!\n"));
    QCOMPARE(form->SpinEdit2->text(), QStringLiteral("100"));
    QVERIFY(reports_.isEmpty());
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    // Showing the window keeps the message from the start-up send.
    QCOMPARE(form->Memo1->toPlainText(), QStringLiteral("Unable to open the COM port!\n"));
}

QTEST_MAIN(TestFormSettings)
#include "test_formsettings.moc"
