#pragma once

// The file that the crash test's writer keeps saving, shared by the writer and
// the test. The writer saves the five choices as the window's close does, set A
// then set B, for ever; after every save the file holds one set or the other.

#include "core/choices.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace ktb::e2e::crash {

// Values of different lengths, so that a torn write would show in the size too.
inline constexpr ktb::Choices valuesA{100000, 115, 0, 0, true};
inline constexpr ktb::Choices valuesB{98500, 88, 2, 8, false};

// A file as an operator might have it: comments, CRLF, blanks around '=', a key
// the program does not know, and a second section.
inline QByteArray content(const ktb::Choices &values)
{
    return QStringLiteral("; ktbctl settings\r\n"
                          "[General]\r\n"
                          "Frequency=%1\r\n"
                          "Level = %2\r\n"
                          "Theme=dark\r\n"
                          "Preemphasis=%3\r\n"
                          "PortNum=%4\r\n"
                          "Send=%5\r\n"
                          "\r\n"
                          "; COM1 is the bench module\r\n"
                          "[Ports]\r\n"
                          "COM1=/dev/serial/by-id/usb-bench-if00-port0\r\n")
        .arg(values.frequency)
        .arg(values.level)
        .arg(values.preemphasisIndex)
        .arg(values.portIndex)
        .arg(values.send ? 1 : 0)
        .toUtf8();
}

// Every content the file can have while the writer runs, starting from content(valuesA).
inline QList<QByteArray> possibleContents()
{
    return {content(valuesA), content(valuesB)};
}

} // namespace ktb::e2e::crash
