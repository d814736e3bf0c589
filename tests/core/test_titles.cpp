/*
 * Table-driven checks of two text helpers. ktb::applicationTitle is expected to turn a program
 * path into a window title, and ktb::errorReportText is expected to end a message with a full stop
 * only after certain last characters. Each test case walks its table and labels every row through
 * INFO, so one bad row does not hide the others.
 */
#include "core/titles.h"

#include <doctest/doctest.h>
#include <string>

using ktb::PathSyntax;

namespace {

struct TitleRow
{
    const char *name;
    std::string path;
    PathSyntax syntax;
    std::string title;
};

constexpr auto posix = PathSyntax::posix;
constexpr auto windows = PathSyntax::windows;

// The rows expect the last path part, cut at its first dot, with its first byte kept and later
// ASCII letters lowered: "my.prog.exe" gives "my" and "KTBCTL.EXE" gives "Ktbctl". Under posix
// syntax a backslash is an ordinary byte, so a Windows-looking path stays one name. A name
// starting with a dot gives an empty title.
const TitleRow titleRows[] = {
    {"plain exe", "ktbctl.exe", posix, "ktbctl"},
    {"upper case", "KTBCTL.EXE", posix, "Ktbctl"},
    {"cut at first dot", "my.prog.exe", posix, "my"},
    {"no extension, mixed case", "MyProg", posix, "Myprog"},
    {"linux binary", "/usr/bin/ktbctl", posix, "ktbctl"},
    {"dots in directories", "/opt/ktb.v1/bin.d/Ktbctl", posix, "Ktbctl"},
    {"first letter kept", "/x/kTBCTL.bin", posix, "ktbctl"},
    {"empty path", "", posix, ""},
    {"name starting with a dot", "/x/.KTB", posix, ""},
    {"backslash is a name's byte on Linux", "C:\\Tools\\KTBCTL.EXE", posix, "C:\\tools\\ktbctl"},
    {"Windows folders", "C:\\Program Files\\KTB.v2\\KTBCTL.EXE", windows, "Ktbctl"},
    {"Windows drive only", "D:KTBCTL.EXE", windows, "Ktbctl"},
    {"Windows forward slashes", "C:/Tools/Ktbctl.exe", windows, "Ktbctl"},
    {"Windows network share", "\\\\server\\share\\KtbCtl.exe", windows, "Ktbctl"},
    {"Windows name with a blank", "C:\\x\\My Tool.exe", windows, "My tool"},
    {"Windows name with no extension", "C:\\x\\NoExtension", windows, "Noextension"},
    {"Windows name starting with a dot", "C:\\x\\.hidden.exe", windows, ""},
    // Only ASCII letters change case: non-ASCII characters keep their bytes,
    // first or later.
    {"UTF-8 letters after the first kept", "/x/S\xc3\x96NDER.EXE", posix, "S\xc3\x96nder"},
    {"UTF-8 first letter kept", "/x/\xc3\x84TB", posix, "\xc3\x84tb"},
    {"Latin-1 byte kept", "/x/K\xc4T", posix, "K\xc4t"},
};

struct ReportRow
{
    const char *name;
    std::string message, shown;
};

// A full stop is added after a letter, a digit, '?', '/' or a non-ASCII character. After '.', ')',
// a blank, ',' or '-', and for an empty message, the text is left as it is.
const ReportRow reportRows[] = {
    {"ends in letter", "Unable to write to /a/ktbctl.ini", "Unable to write to /a/ktbctl.ini."},
    {"ends in digit", "Error 5", "Error 5."},
    {"ends in question mark", "Why?", "Why?."},
    {"ends in full stop", "Specified device not found (COM3).",
     "Specified device not found (COM3)."},
    {"ends in parenthesis", "Write error (5)", "Write error (5)"},
    {"ends in blank", "trailing ", "trailing "},
    {"ends in comma", "a,", "a,"},
    {"ends in slash", "a/", "a/."},
    {"ends in minus", "a-", "a-"},
    {"empty", "", ""},
    {"ends in a character outside the BMP", "ok \xf0\x9f\x98\x80", "ok \xf0\x9f\x98\x80."},
    {"ends in a non-ASCII character", "Fehler \xc3\xa4", "Fehler \xc3\xa4."},
};

} // namespace

TEST_CASE("the application title")
{
    for (const TitleRow &row : titleRows) {
        // INFO is printed only when a later CHECK in this scope fails, so it names the row that
        // broke.
        INFO(std::string(row.name));
        CHECK(ktb::applicationTitle(row.path, row.syntax) == row.title);
    }
}

TEST_CASE("the error report's text")
{
    for (const ReportRow &row : reportRows) {
        INFO(std::string(row.name));
        CHECK(ktb::errorReportText(row.message) == row.shown);
    }
}
