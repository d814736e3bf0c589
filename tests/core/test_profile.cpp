/*
 * Checks readValue, which finds one key of one section in a profile-style settings text, and
 * writeValue, which returns the text with that key set and every other byte kept. The tables hold
 * the parsing rules and the cases around them. The write test reads each result back, so the two
 * functions must agree on where a key lives.
 */
#include "core/profile.h"

#include <doctest/doctest.h>
#include <string>

using ktb::profile::readValue;
using ktb::profile::writeValue;

namespace {

// The vectors of the profile-file rules, and the cases around them.
const std::string blanks = "[General]\r\n  volume =  12  \r\n";
// A has a quote pair, and B an unmatched quote. C has blanks outside its quotes, which are
// trimmed, and blanks inside them, which are kept.
const std::string quotes = "[General]\r\nA=\"7\"\r\nB='8\r\nC= \" 9 \" \r\n";
// Only a line whose first non-blank character is ';' is a comment. "#" begins an ordinary key, and
// " ; max" stays in the value.
const std::string comments = "[General]\r\n;Power=1\r\n#Power=2\r\nPower=3 ; max\r\n";
// A key repeated within one section, and a section name repeated further down.
const std::string duplicates = "[General]\r\nA=1\r\nA=2\r\n[General]\r\nB=3\r\n";

struct ReadRow
{
    const char *name;
    std::string content, section, key, expected;
};

// Section and key names match with ASCII case folding and exact bytes beyond it, after blanks and
// tabs are trimmed. Lines may end in CR, LF or CRLF, and a header may lack its "]" or carry text
// after it. Only the first section of a name is searched. A key line needs an "=", and the value
// runs from the first one. A missing key or section reads as empty. The three-byte mark is skipped
// only at the very start of the text; anywhere else it is ordinary bytes.
const ReadRow readRows[] = {
    {"names ignore case and blanks", blanks, "general", "VOLUME", "12"},
    {"quote pair removed", quotes, "General", "A", "7"},
    {"unmatched quote stays", quotes, "General", "B", "'8"},
    {"blanks inside quotes kept", quotes, "General", "C", " 9 "},
    {"no end-of-line comment", comments, "General", "Power", "3 ; max"},
    {"hash is ordinary", comments, "General", "#Power", "2"},
    {"first duplicate key wins", duplicates, "General", "A", "1"},
    {"second duplicate section not searched", duplicates, "General", "B", ""},
    {"LF line ends", "[General]\nA=1\nB=2\n", "General", "B", "2"},
    {"lone CR line ends", "[General]\rA=1\rB=2\r", "General", "B", "2"},
    {"mixed line ends", "[X]\r\nA=0\r[General]\nA=1", "General", "A", "1"},
    {"header with blanks and trailing text", "  [  General  ] ; main\r\nA=1\r\n", "General", "A",
     "1"},
    {"header missing bracket", "[General\r\nA=1\r\n", "General", "A", "1"},
    {"key before first section never found", "A=1\r\n[General]\r\nB=2\r\n", "General", "A", ""},
    {"key of a later section not found", "[General]\r\nB=2\r\n[Other]\r\nA=1\r\n", "General", "A",
     ""},
    {"non-ASCII names match exactly",
     "[Gr\xc3\xbc\xc3\x9f"
     "e]\r\nA=1\r\n",
     "Gr\xc3\xbc\xc3\x9f"
     "e",
     "A", "1"},
    {"non-ASCII names do not fold case", "[\xc3\x84]\r\nA=1\r\n", "\xc3\xa4", "A", ""},
    {"indented comment", "[General]\r\n  ;A=1\r\nA=2\r\n", "General", "A", "2"},
    {"line without equals is no key", "[General]\r\nA\r\nA=5\r\n", "General", "A", "5"},
    {"value after first equals", "[General]\r\nA = b=c\r\n", "General", "A", "b=c"},
    {"tabs trimmed", "[General]\r\n\tA\t=\t5\t\r\n", "General", "A", "5"},
    {"empty quotes", "[General]\r\nA=\"\"\r\n", "General", "A", ""},
    {"lone quote", "[General]\r\nA=\"\r\n", "General", "A", "\""},
    {"mixed quote pair stays", "[General]\r\nA=\"7'\r\n", "General", "A", "\"7'"},
    {"empty value", "[General]\r\nA=   \r\n", "General", "A", ""},
    {"missing key", "[General]\r\nA=1\r\n", "General", "B", ""},
    {"missing section", "[Other]\r\nA=1\r\n", "General", "A", ""},
    {"empty file", "", "General", "A", ""},
    {"non-UTF-8 value bytes", "[General]\r\nA=\xff\xfe\r\n", "General", "A", "\xff\xfe"},
    {"mark before first section skipped", "\xEF\xBB\xBF[General]\r\nA=1\r\n", "General", "A", "1"},
    {"mark before blanks and header skipped", "\xEF\xBB\xBF  [General]\nA=1\n", "General", "A",
     "1"},
    {"mark inside the file is ordinary bytes", "[X]\n\xEF\xBB\xBF[General]\nA=1\n", "General", "A",
     ""},
    {"mark before a key outside any section",
     "\xEF\xBB\xBF"
     "A=1\n[General]\nB=2\n",
     "General", "A", ""},
};

struct WriteRow
{
    const char *name;
    std::string content, section, key, value, expected;
};

// A new key goes after the section's last key, ahead of trailing comments and blank lines, or
// right after the header if the section has no keys. A new section goes at the end, once an
// unfinished last line has been given a line end. New lines copy the file's first line break, or
// use LF when there is none or it is a lone CR. A replaced line keeps its indent, name spelling
// and text before the value, drops trailing blanks and takes the value unquoted. Only the first
// section and the first duplicate change.
const WriteRow writeRows[] = {
    {"new file", "", "General", "Volume", "5", "[General]\nVolume=5\n"},
    {"new section after missing final line end", "[Other]\r\nX=y", "General", "A", "1",
     "[Other]\r\nX=y\r\n[General]\r\nA=1\r\n"},
    {"new key after last key, before comment", "[General]\r\nA=1\r\n;note\r\n[Other]\r\nX=y\r\n",
     "General", "B", "2", "[General]\r\nA=1\r\nB=2\r\n;note\r\n[Other]\r\nX=y\r\n"},
    {"new key before blank line", "[General]\r\nA=1\r\n\r\n[Other]\r\n", "General", "B", "2",
     "[General]\r\nA=1\r\nB=2\r\n\r\n[Other]\r\n"},
    {"replace keeps spelling, adds final line end", "[general]\r\nVOLUME=3", "General", "Volume",
     "4", "[general]\r\nVOLUME=4\r\n"},
    {"replace keeps blanks around equals", "[General]\r\nLevel = 115\r\n", "General", "Level",
     "120", "[General]\r\nLevel = 120\r\n"},
    {"replace keeps indented name", "[General]\r\n  volume =\t 12  \r\nB=1\r\n", "General",
     "Volume", "13", "[General]\r\n  volume =\t 13\r\nB=1\r\n"},
    {"replace quoted value", "[General]\r\nA=\"x\"\r\n", "General", "A", "y",
     "[General]\r\nA=y\r\n"},
    {"replace empty value", "[General]\nA=\nB=1\n", "General", "A", "5", "[General]\nA=5\nB=1\n"},
    {"replace first duplicate only", "[General]\r\nA=1\r\nA=2\r\n", "General", "A", "3",
     "[General]\r\nA=3\r\nA=2\r\n"},
    {"replace under header with trailing text", "[General] ; main\r\nA=1\r\n", "General", "A", "2",
     "[General] ; main\r\nA=2\r\n"},
    {"section without keys gets key after header", "[General]\r\n;c\r\n\r\n[Other]\r\nX=1\r\n",
     "General", "A", "1", "[General]\r\nA=1\r\n;c\r\n\r\n[Other]\r\nX=1\r\n"},
    {"header at end without line end", "[Other]\r\n[General]", "General", "A", "1",
     "[Other]\r\n[General]\r\nA=1\r\n"},
    {"last key without line end", "[General]\r\nA=1", "General", "B", "2",
     "[General]\r\nA=1\r\nB=2\r\n"},
    {"after last key past inner comment", "[General]\r\nA=1\r\n;c\r\nB=2\r\n;d\r\n", "General", "C",
     "3", "[General]\r\nA=1\r\n;c\r\nB=2\r\nC=3\r\n;d\r\n"},
    {"first of duplicate sections", "[General]\r\nA=1\r\n[Other]\r\n[General]\r\nB=2\r\n",
     "General", "B", "3", "[General]\r\nA=1\r\nB=3\r\n[Other]\r\n[General]\r\nB=2\r\n"},
    {"key before first section untouched", "A=1\r\n[General]\r\nB=2\r\n", "General", "A", "3",
     "A=1\r\n[General]\r\nB=2\r\nA=3\r\n"},
    {"LF file gets LF", "[Other]\nX=y\n", "General", "A", "1", "[Other]\nX=y\n[General]\nA=1\n"},
    {"style from first line break", "[General]\nA=1\r\n", "General", "B", "2",
     "[General]\nA=1\r\nB=2\n"},
    {"lone CR file gets LF", "[General]\rA=1\r", "General", "B", "2", "[General]\rA=1\rB=2\n"},
    {"value written as given", "[General]\r\n", "General", "A", "x \"q\"",
     "[General]\r\nA=x \"q\"\r\n"},
    {"non-UTF-8 bytes elsewhere kept",
     "; Stra\xdf"
     "e\r\n[General]\r\nA=1\r\n[X\xff]\r\nK=\xfe\xff\r\n",
     "General", "A", "2",
     "; Stra\xdf"
     "e\r\n[General]\r\nA=2\r\n[X\xff]\r\nK=\xfe\xff\r\n"},
    {"mark kept, new key in the first section", "\xEF\xBB\xBF[General]\r\nA=1\r\n", "General", "B",
     "2", "\xEF\xBB\xBF[General]\r\nA=1\r\nB=2\r\n"},
    {"mark kept, value replaced", "\xEF\xBB\xBF[general]\nA=1\n[Ports]\nCOM1=/dev/ttyUSB0\n",
     "General", "A", "2", "\xEF\xBB\xBF[general]\nA=2\n[Ports]\nCOM1=/dev/ttyUSB0\n"},
    {"mark alone, section right after it", "\xEF\xBB\xBF", "General", "A", "1",
     "\xEF\xBB\xBF[General]\nA=1\n"},
    {"mark kept, new section appended", "\xEF\xBB\xBF[Other]\r\nX=y\r\n", "General", "A", "1",
     "\xEF\xBB\xBF[Other]\r\nX=y\r\n[General]\r\nA=1\r\n"},
};

} // namespace

TEST_CASE("reading a value")
{
    for (const ReadRow &row : readRows) {
        INFO(std::string(row.name));
        // An empty expected value stands both for a missing key and for an empty one, since
        // readValue returns a plain string.
        CHECK(readValue(row.content, row.section, row.key) == row.expected);
    }
}

TEST_CASE("writing a value")
{
    for (const WriteRow &row : writeRows) {
        INFO(std::string(row.name));
        // In the row "value written as given", x "q" begins with x, so no quote pair is stripped
        // and it reads back exactly as written.
        const std::string written = writeValue(row.content, row.section, row.key, row.value);
        CHECK(written == row.expected);
        // Whatever was written must read back.
        CHECK(readValue(written, row.section, row.key) == row.value);
    }
}
