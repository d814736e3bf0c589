#include "app/memotext.h"
#include "app/windowstyle.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QtTest>
#include <memory>

namespace {

// A box of the response box's make.
std::unique_ptr<QPlainTextEdit> makeBox(bool prepared)
{
    auto box = std::make_unique<QPlainTextEdit>();
    box->setFont(ktb::windowFont());
    box->resize(233, 37);
    box->setReadOnly(true);
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    box->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    box->setPlainText(QStringLiteral("Response:\n"));
    if (prepared)
        ktb::prepareForAppends(box.get());
    box->show();
    return box;
}

// Whether the lines of the last paragraph cover all of its text.
bool laidOut(QPlainTextEdit &box)
{
    const QTextBlock last = box.document()->lastBlock();
    if (last.length() <= 1)
        return true;
    const QTextLayout *layout = last.layout();
    if (layout->lineCount() == 0)
        return false;
    const QTextLine line = layout->lineAt(layout->lineCount() - 1);
    return line.textStart() + line.textLength() >= last.length() - 1;
}

// Hex text as replies show it: "00 07 0E ..." for `bytes` bytes from `first`.
QString hex(int first, int bytes)
{
    QString text;
    for (int i = first; i < first + bytes; ++i)
        text += QStringLiteral("%1 ").arg((i * 7) & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
    return text;
}

// What the box shows once events have run, against a box with Qt's own layout
// holding the same text, set at once.
void compareWithTextSetAtOnce(QPlainTextEdit &box)
{
    QVERIFY(QTest::qWaitFor([&] { return laidOut(box); }));
    auto stock = makeBox(false);
    stock->setPlainText(box.toPlainText());
    QVERIFY(QTest::qWaitForWindowExposed(stock.get()));
    QCoreApplication::processEvents();
    QCOMPARE(box.grab().toImage(), stock->grab().toImage());
    QCOMPARE(box.document()->lineCount(), stock->document()->lineCount());
}

} // namespace

class TestMemoText : public QObject
{
    Q_OBJECT

private slots:
    void preparedBoxLooksTheSame();
    void appendsShowTheExactText_data();
    void appendsShowTheExactText();
    void appendToALongParagraphIsLaidOutLater();
    void otherChangeWhileTextIsDue_data();
    void otherChangeWhileTextIsDue();
};

void TestMemoText::preparedBoxLooksTheSame()
{
    auto box = makeBox(true);
    QVERIFY(QTest::qWaitForWindowExposed(box.get()));
    QCOMPARE(box->toPlainText(), QStringLiteral("Response:\n"));
    QCOMPARE(box->document()->defaultFont(), box->font());
    compareWithTextSetAtOnce(*box);
}

void TestMemoText::appendsShowTheExactText_data()
{
    QTest::addColumn<QStringList>("parts");
    QTest::newRow("one short reply") << QStringList{hex(0, 3)};
    QStringList reads;
    for (int i = 0; i < 24; ++i)
        reads << hex(i * 1000, 1000);
    QTest::newRow("one paragraph, many reads") << reads;
    QTest::newRow("single characters") << QStringList{"0", "6", " ", "A", "5", " "};
    QTest::newRow("line between replies")
        << QStringList{hex(0, 200), QStringLiteral("Unable to open the COM port!\n"), hex(5, 300)};
    QTest::newRow("line breaks inside a part")
        << QStringList{QStringLiteral("a\nb"), QStringLiteral("c\n"), QStringLiteral("\nd")};
}

// The text is exact after every append, before any event runs.
void TestMemoText::appendsShowTheExactText()
{
    QFETCH(QStringList, parts);
    auto box = makeBox(true);
    QVERIFY(QTest::qWaitForWindowExposed(box.get()));
    box->clear();
    QString expected;
    for (const QString &part : parts) {
        ktb::appendText(box.get(), part);
        expected += part;
        QCOMPARE(box->toPlainText(), expected);
    }
    compareWithTextSetAtOnce(*box);
}

// The append is in the text at once; its lines come when events run.
void TestMemoText::appendToALongParagraphIsLaidOutLater()
{
    auto box = makeBox(true);
    QVERIFY(QTest::qWaitForWindowExposed(box.get()));
    ktb::appendText(box.get(), hex(0, 4000));
    QVERIFY(QTest::qWaitFor([&] { return laidOut(*box); }));
    const int lines = box->document()->lastBlock().layout()->lineCount();

    ktb::appendText(box.get(), hex(4000, 4000));
    QVERIFY(box->toPlainText().endsWith(hex(4000, 4000)));
    QVERIFY(!laidOut(*box));
    QCOMPARE(box->document()->lastBlock().layout()->lineCount(), lines);
    compareWithTextSetAtOnce(*box);
    QVERIFY(box->document()->lastBlock().layout()->lineCount() > lines);
}

void TestMemoText::otherChangeWhileTextIsDue_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("clear") << "clear";
    QTest::newRow("line") << "line";
    QTest::newRow("insert at the start") << "start";
}

// A change other than an append, made while appended text is still to be laid
// out, is laid out together with it.
void TestMemoText::otherChangeWhileTextIsDue()
{
    QFETCH(QString, change);
    auto box = makeBox(true);
    QVERIFY(QTest::qWaitForWindowExposed(box.get()));
    ktb::appendText(box.get(), hex(0, 3000));
    QVERIFY(QTest::qWaitFor([&] { return laidOut(*box); }));
    ktb::appendText(box.get(), hex(3000, 3000));
    QVERIFY(!laidOut(*box));

    QString expected = box->toPlainText();
    if (change == QStringLiteral("clear")) {
        box->clear();
        ktb::appendText(box.get(), hex(7, 2));
        expected = hex(7, 2);
    } else if (change == QStringLiteral("line")) {
        ktb::appendLine(box.get(), QStringLiteral("Unable to open the COM port!"));
        ktb::appendText(box.get(), hex(7, 2));
        expected += QStringLiteral("Unable to open the COM port!\n") + hex(7, 2);
    } else {
        // Nothing is appended after it: the paragraph's own text must come out.
        QTextCursor(box->document()).insertText(QStringLiteral("Reply:"));
        expected.prepend(QStringLiteral("Reply:"));
    }
    QCOMPARE(box->toPlainText(), expected);
    compareWithTextSetAtOnce(*box);
}

QTEST_MAIN(TestMemoText)
#include "test_memotext.moc"
