/*
 * Table-driven tests of readValue and writeValue, which look up or set one key of one section in
 * the raw bytes of a profile file. read_data and write_data build rows of content, section, key
 * (and value for writes) together with the exact bytes expected. read and write fetch one row at a
 * time and compare byte for byte. write also passes its output back through readValue, so every
 * write row checks that both functions agree on where a key lives and how its value reads back.
 */
#include "settings/profile.h"

#include <QTest>

using ktb::profile::readValue;
using ktb::profile::writeValue;

// Qt Test runs each private slot whose name ends in _data first to fill a table, then runs its
// partner slot once for each row of that table.
class TestProfile : public QObject
{
    Q_OBJECT

private slots:
    void read_data();
    void read();
    void write_data();
    void write();
};

void TestProfile::read_data()
{
    // An empty expected QByteArray means "nothing found". The rows "empty value", "empty quotes"
    // and "missing key" all expect it, so readValue's result does not tell an empty value from a
    // missing key.
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("expected");

    // The vectors of the profile-file rules.
    const QByteArray blanks = "[General]\r\n  volume =  12  \r\n";
    // The section "general" matches "[General]" and the key "VOLUME" matches "volume". The blanks
    // around the key are trimmed, and "  12  " is trimmed to "12".
    QTest::newRow("names ignore case and blanks")
        << blanks << QByteArray("general") << QByteArray("VOLUME") << QByteArray("12");
    // For C, the outer blanks are trimmed first, leaving "\" 9 \"". Then the quote pair is
    // removed, so the inner blanks of " 9 " stay. B's single quote has no partner and remains part
    // of the value.
    const QByteArray quotes = "[General]\r\nA=\"7\"\r\nB='8\r\nC= \" 9 \" \r\n";
    QTest::newRow("quote pair removed")
        << quotes << QByteArray("General") << QByteArray("A") << QByteArray("7");
    QTest::newRow("unmatched quote stays")
        << quotes << QByteArray("General") << QByteArray("B") << QByteArray("'8");
    QTest::newRow("blanks inside quotes kept")
        << quotes << QByteArray("General") << QByteArray("C") << QByteArray(" 9 ");
    // Only a line whose first non-blank character is ';' is a comment. '#' starts an ordinary key
    // named "#Power", and "; max" after a value belongs to the value.
    const QByteArray comments = "[General]\r\n;Power=1\r\n#Power=2\r\nPower=3 ; max\r\n";
    QTest::newRow("no end-of-line comment")
        << comments << QByteArray("General") << QByteArray("Power") << QByteArray("3 ; max");
    QTest::newRow("hash is ordinary")
        << comments << QByteArray("General") << QByteArray("#Power") << QByteArray("2");
    // The first A in [General] wins. The search also ends at the close of the first [General], so
    // B, which sits in the repeated section, is not found.
    const QByteArray duplicates = "[General]\r\nA=1\r\nA=2\r\n[General]\r\nB=3\r\n";
    QTest::newRow("first duplicate key wins")
        << duplicates << QByteArray("General") << QByteArray("A") << QByteArray("1");
    QTest::newRow("second duplicate section not searched")
        << duplicates << QByteArray("General") << QByteArray("B") << QByteArray();

    // Line ends.
    QTest::newRow("LF line ends") << QByteArray("[General]\nA=1\nB=2\n") << QByteArray("General")
                                  << QByteArray("B") << QByteArray("2");
    // A lone CR ends a line just as LF and CRLF do, so this content has three lines.
    QTest::newRow("lone CR line ends")
        << QByteArray("[General]\rA=1\rB=2\r") << QByteArray("General") << QByteArray("B")
        << QByteArray("2");
    // CRLF, a lone CR and a missing final line end all occur in one file. Here A=0 belongs to [X],
    // not to [General].
    QTest::newRow("mixed line ends") << QByteArray("[X]\r\nA=0\r[General]\nA=1")
                                     << QByteArray("General") << QByteArray("A") << QByteArray("1");

    // Section headers.
    QTest::newRow("header with blanks and trailing text")
        << QByteArray("  [  General  ] ; main\r\nA=1\r\n") << QByteArray("General")
        << QByteArray("A") << QByteArray("1");
    // A header without its closing bracket still opens the section.
    QTest::newRow("header missing bracket")
        << QByteArray("[General\r\nA=1\r\n") << QByteArray("General") << QByteArray("A")
        << QByteArray("1");
    // Lines before the first header belong to no section, so asking for A in [General] finds
    // nothing.
    QTest::newRow("key before first section never found")
        << QByteArray("A=1\r\n[General]\r\nB=2\r\n") << QByteArray("General") << QByteArray("A")
        << QByteArray();
    QTest::newRow("key of a later section not found")
        << QByteArray("[General]\r\nB=2\r\n[Other]\r\nA=1\r\n") << QByteArray("General")
        << QByteArray("A") << QByteArray();
    // The byte strings are split so that the letter following a hex escape is not read as part of
    // that escape. Non-ASCII section names are compared byte for byte.
    QTest::newRow("non-ASCII names match exactly") << QByteArray("[Gr\xc3\xbc\xc3\x9f"
                                                                 "e]\r\nA=1\r\n")
                                                   << QByteArray("Gr\xc3\xbc\xc3\x9f"
                                                                 "e")
                                                   << QByteArray("A") << QByteArray("1");
    // Case folding applies to ASCII letters only. These two different byte sequences do not match
    // each other.
    QTest::newRow("non-ASCII names do not fold case")
        << QByteArray("[\xc3\x84]\r\nA=1\r\n") << QByteArray("\xc3\xa4") << QByteArray("A")
        << QByteArray();

    // Keys and values.
    QTest::newRow("indented comment")
        << QByteArray("[General]\r\n  ;A=1\r\nA=2\r\n") << QByteArray("General") << QByteArray("A")
        << QByteArray("2");
    // A line without '=' is not a key and is skipped, so the later A=5 is the one found.
    QTest::newRow("line without equals is no key")
        << QByteArray("[General]\r\nA\r\nA=5\r\n") << QByteArray("General") << QByteArray("A")
        << QByteArray("5");
    // The key ends at the first '=', so "A = b=c" gives the value "b=c".
    QTest::newRow("value after first equals")
        << QByteArray("[General]\r\nA = b=c\r\n") << QByteArray("General") << QByteArray("A")
        << QByteArray("b=c");
    QTest::newRow("tabs trimmed") << QByteArray("[General]\r\n\tA\t=\t5\t\r\n")
                                  << QByteArray("General") << QByteArray("A") << QByteArray("5");
    // A matching pair of quotes around nothing gives an empty value.
    QTest::newRow("empty quotes") << QByteArray("[General]\r\nA=\"\"\r\n") << QByteArray("General")
                                  << QByteArray("A") << QByteArray();
    // A single quote character is not a pair, so it stays as the value.
    QTest::newRow("lone quote") << QByteArray("[General]\r\nA=\"\r\n") << QByteArray("General")
                                << QByteArray("A") << QByteArray("\"");
    // A pair is only removed when both ends are the same quote character, so "\"7'" stays as
    // written.
    QTest::newRow("mixed quote pair stays")
        << QByteArray("[General]\r\nA=\"7'\r\n") << QByteArray("General") << QByteArray("A")
        << QByteArray("\"7'");
    QTest::newRow("empty value") << QByteArray("[General]\r\nA=   \r\n") << QByteArray("General")
                                 << QByteArray("A") << QByteArray();
    QTest::newRow("missing key") << QByteArray("[General]\r\nA=1\r\n") << QByteArray("General")
                                 << QByteArray("B") << QByteArray();
    QTest::newRow("missing section") << QByteArray("[Other]\r\nA=1\r\n") << QByteArray("General")
                                     << QByteArray("A") << QByteArray();
    QTest::newRow("empty file") << QByteArray() << QByteArray("General") << QByteArray("A")
                                << QByteArray();
    // Value bytes come back exactly as stored, with no text decoding.
    QTest::newRow("non-UTF-8 value bytes")
        << QByteArray("[General]\r\nA=\xff\xfe\r\n") << QByteArray("General") << QByteArray("A")
        << QByteArray("\xff\xfe");

    // A UTF-8 byte-order mark.
    QTest::newRow("mark before first section skipped")
        << QByteArray("\xEF\xBB\xBF[General]\r\nA=1\r\n") << QByteArray("General")
        << QByteArray("A") << QByteArray("1");
    // The mark is skipped only at the very start of the file, and the blanks that follow it are
    // then trimmed before the header as usual.
    QTest::newRow("mark before blanks and header skipped")
        << QByteArray("\xEF\xBB\xBF  [General]\nA=1\n") << QByteArray("General") << QByteArray("A")
        << QByteArray("1");
    // After the first line, the mark bytes are ordinary text. That line then does not start with
    // '[', so it is no header, and A=1 stays under [X].
    QTest::newRow("mark inside the file is ordinary bytes")
        << QByteArray("[X]\n\xEF\xBB\xBF[General]\nA=1\n") << QByteArray("General")
        << QByteArray("A") << QByteArray();
    // Skipping the mark does not place a key that comes before any header into a section.
    QTest::newRow("mark before a key outside any section")
        << QByteArray("\xEF\xBB\xBF"
                      "A=1\n[General]\nB=2\n")
        << QByteArray("General") << QByteArray("A") << QByteArray();
}

void TestProfile::read()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, section);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, expected);
    QCOMPARE(readValue(content, section, key), expected);
}

void TestProfile::write_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("expected");

    // The vectors of the profile-file rules.
    QTest::newRow("new file") << QByteArray() << QByteArray("General") << QByteArray("Volume")
                              << QByteArray("5") << QByteArray("[General]\nVolume=5\n");
    // A missing section is appended at the end. The missing final line end is added first, in the
    // file's CRLF style.
    QTest::newRow("new section after missing final line end")
        << QByteArray("[Other]\r\nX=y") << QByteArray("General") << QByteArray("A")
        << QByteArray("1") << QByteArray("[Other]\r\nX=y\r\n[General]\r\nA=1\r\n");
    // A new key goes right after the last key line of the section, so the comment and the
    // following section stay below it.
    QTest::newRow("new key after last key, before comment")
        << QByteArray("[General]\r\nA=1\r\n;note\r\n[Other]\r\nX=y\r\n") << QByteArray("General")
        << QByteArray("B") << QByteArray("2")
        << QByteArray("[General]\r\nA=1\r\nB=2\r\n;note\r\n[Other]\r\nX=y\r\n");
    QTest::newRow("new key before blank line")
        << QByteArray("[General]\r\nA=1\r\n\r\n[Other]\r\n") << QByteArray("General")
        << QByteArray("B") << QByteArray("2")
        << QByteArray("[General]\r\nA=1\r\nB=2\r\n\r\n[Other]\r\n");
    // Replacing keeps the file's own spelling of the section and key. It also adds the line end
    // that was missing after the old value.
    QTest::newRow("replace keeps spelling, adds final line end")
        << QByteArray("[general]\r\nVOLUME=3") << QByteArray("General") << QByteArray("Volume")
        << QByteArray("4") << QByteArray("[general]\r\nVOLUME=4\r\n");

    // Replacing.
    QTest::newRow("replace keeps blanks around equals")
        << QByteArray("[General]\r\nLevel = 115\r\n") << QByteArray("General")
        << QByteArray("Level") << QByteArray("120") << QByteArray("[General]\r\nLevel = 120\r\n");
    // Everything up to the old value, including "=\t ", is kept. The old value's trailing blanks
    // go away along with it.
    QTest::newRow("replace keeps indented name")
        << QByteArray("[General]\r\n  volume =\t 12  \r\nB=1\r\n") << QByteArray("General")
        << QByteArray("Volume") << QByteArray("13")
        << QByteArray("[General]\r\n  volume =\t 13\r\nB=1\r\n");
    // The old quotes are replaced along with the value, and the new value is written without
    // quotes.
    QTest::newRow("replace quoted value")
        << QByteArray("[General]\r\nA=\"x\"\r\n") << QByteArray("General") << QByteArray("A")
        << QByteArray("y") << QByteArray("[General]\r\nA=y\r\n");
    QTest::newRow("replace empty value")
        << QByteArray("[General]\nA=\nB=1\n") << QByteArray("General") << QByteArray("A")
        << QByteArray("5") << QByteArray("[General]\nA=5\nB=1\n");
    // Only the first duplicate changes, which is the same one readValue returns.
    QTest::newRow("replace first duplicate only")
        << QByteArray("[General]\r\nA=1\r\nA=2\r\n") << QByteArray("General") << QByteArray("A")
        << QByteArray("3") << QByteArray("[General]\r\nA=3\r\nA=2\r\n");
    QTest::newRow("replace under header with trailing text")
        << QByteArray("[General] ; main\r\nA=1\r\n") << QByteArray("General") << QByteArray("A")
        << QByteArray("2") << QByteArray("[General] ; main\r\nA=2\r\n");

    // Adding a key.
    QTest::newRow("section without keys gets key after header")
        << QByteArray("[General]\r\n;c\r\n\r\n[Other]\r\nX=1\r\n") << QByteArray("General")
        << QByteArray("A") << QByteArray("1")
        << QByteArray("[General]\r\nA=1\r\n;c\r\n\r\n[Other]\r\nX=1\r\n");
    // A header with no line end after it gets one before the new key.
    QTest::newRow("header at end without line end")
        << QByteArray("[Other]\r\n[General]") << QByteArray("General") << QByteArray("A")
        << QByteArray("1") << QByteArray("[Other]\r\n[General]\r\nA=1\r\n");
    QTest::newRow("last key without line end")
        << QByteArray("[General]\r\nA=1") << QByteArray("General") << QByteArray("B")
        << QByteArray("2") << QByteArray("[General]\r\nA=1\r\nB=2\r\n");
    // The key lands after B=2, the last key line, not after the first comment ";c".
    QTest::newRow("after last key past inner comment")
        << QByteArray("[General]\r\nA=1\r\n;c\r\nB=2\r\n;d\r\n") << QByteArray("General")
        << QByteArray("C") << QByteArray("3")
        << QByteArray("[General]\r\nA=1\r\n;c\r\nB=2\r\nC=3\r\n;d\r\n");
    // Only the first [General] is edited, even though the repeated one already holds B. This keeps
    // the write in line with the read rule that ignores later copies of a section.
    QTest::newRow("first of duplicate sections")
        << QByteArray("[General]\r\nA=1\r\n[Other]\r\n[General]\r\nB=2\r\n")
        << QByteArray("General") << QByteArray("B") << QByteArray("3")
        << QByteArray("[General]\r\nA=1\r\nB=3\r\n[Other]\r\n[General]\r\nB=2\r\n");
    // The A before any header is outside every section and stays as it is. A new A is added to
    // [General], and the read-back finds that one.
    QTest::newRow("key before first section untouched")
        << QByteArray("A=1\r\n[General]\r\nB=2\r\n") << QByteArray("General") << QByteArray("A")
        << QByteArray("3") << QByteArray("A=1\r\n[General]\r\nB=2\r\nA=3\r\n");

    // Line-end style and bytes.
    QTest::newRow("LF file gets LF")
        << QByteArray("[Other]\nX=y\n") << QByteArray("General") << QByteArray("A")
        << QByteArray("1") << QByteArray("[Other]\nX=y\n[General]\nA=1\n");
    // The first line break in the file is LF, so LF is used for the new line even though a later
    // line ends in CRLF.
    QTest::newRow("style from first line break")
        << QByteArray("[General]\nA=1\r\n") << QByteArray("General") << QByteArray("B")
        << QByteArray("2") << QByteArray("[General]\nA=1\r\nB=2\n");
    // A file using lone CRs gets LF for the new line, because a lone CR is not taken as the file's
    // style.
    QTest::newRow("lone CR file gets LF")
        << QByteArray("[General]\rA=1\r") << QByteArray("General") << QByteArray("B")
        << QByteArray("2") << QByteArray("[General]\rA=1\rB=2\n");
    // The value is written as given, quotes included. On reading back, the quotes are not a pair
    // around the whole value, so "x \"q\"" comes back unchanged.
    QTest::newRow("value written as given")
        << QByteArray("[General]\r\n") << QByteArray("General") << QByteArray("A")
        << QByteArray("x \"q\"") << QByteArray("[General]\r\nA=x \"q\"\r\n");
    // Bytes that are not valid UTF-8 in the comment, the other header and the other value all
    // survive the edit untouched.
    QTest::newRow("non-UTF-8 bytes elsewhere kept")
        << QByteArray("; Stra\xdf"
                      "e\r\n[General]\r\nA=1\r\n[X\xff]\r\nK=\xfe\xff\r\n")
        << QByteArray("General") << QByteArray("A") << QByteArray("2")
        << QByteArray("; Stra\xdf"
                      "e\r\n[General]\r\nA=2\r\n[X\xff]\r\nK=\xfe\xff\r\n");

    // A UTF-8 byte-order mark stays where it is and hides nothing.
    QTest::newRow("mark kept, new key in the first section")
        << QByteArray("\xEF\xBB\xBF[General]\r\nA=1\r\n") << QByteArray("General")
        << QByteArray("B") << QByteArray("2")
        << QByteArray("\xEF\xBB\xBF[General]\r\nA=1\r\nB=2\r\n");
    // The mark stays in front, and "[general]" after it is still found without regard to case.
    QTest::newRow("mark kept, value replaced")
        << QByteArray("\xEF\xBB\xBF[general]\nA=1\n[Ports]\nCOM1=/dev/ttyUSB0\n")
        << QByteArray("General") << QByteArray("A") << QByteArray("2")
        << QByteArray("\xEF\xBB\xBF[general]\nA=2\n[Ports]\nCOM1=/dev/ttyUSB0\n");
    // The file holds only a mark and no line break, so the new section follows the mark directly
    // and uses LF.
    QTest::newRow("mark alone, section right after it")
        << QByteArray("\xEF\xBB\xBF") << QByteArray("General") << QByteArray("A") << QByteArray("1")
        << QByteArray("\xEF\xBB\xBF[General]\nA=1\n");
    QTest::newRow("mark kept, new section appended")
        << QByteArray("\xEF\xBB\xBF[Other]\r\nX=y\r\n") << QByteArray("General") << QByteArray("A")
        << QByteArray("1") << QByteArray("\xEF\xBB\xBF[Other]\r\nX=y\r\n[General]\r\nA=1\r\n");
}

void TestProfile::write()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, section);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, expected);
    // If this comparison fails, the read-back below is never reached, so every row's written bytes
    // are checked before readValue sees them.
    const QByteArray written = writeValue(content, section, key, value);
    QCOMPARE(written, expected);
    // Whatever was written must read back.
    QCOMPARE(readValue(written, section, key), value);
}

// Builds a main function with a QCoreApplication instead of a GUI application, so these tests run
// without a display.
QTEST_GUILESS_MAIN(TestProfile)
#include "test_profile.moc"
