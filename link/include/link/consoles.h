#pragma once

// The system console: where the kernel writes its messages, and often a login
// prompt. It is no transmitter port, and a send must never reach it.

#include <QByteArrayView>
#include <QList>
#include <QString>

namespace ktb {

// Where the kernel lists its consoles.
inline constexpr char systemConsolesFile[] = "/proc/consoles";

// One console: its name ("ttyS0") and the device numbers of its tty.
struct ConsoleDevice
{
    QString name;
    unsigned major = 0;
    unsigned minor = 0;

    friend bool operator==(const ConsoleDevice &, const ConsoleDevice &) = default;
};

// The consoles in the text of /proc/consoles, one a line:
// "ttyS0                -W- (EC  p a)    4:64". A console without a tty (a network
// console) has no device numbers and is left out, as are lines that do not read.
QList<ConsoleDevice> parseConsoles(QByteArrayView text);

// The consoles listed in the file; none when it cannot be read.
QList<ConsoleDevice> readConsoles(const QString &path);

// The name of the console whose tty has these device numbers, empty for none.
// /dev/console (5:1) is always one, whatever the list says.
QString consoleOfDevice(unsigned major, unsigned minor, const QList<ConsoleDevice> &consoles);

// The same for what `path` reaches, links followed, so that a link to the console
// (a by-id name, a hand-made one) is known too; empty when the path names no
// character device. Only looks at the path: nothing is opened.
QString consoleAt(const QString &path, const QList<ConsoleDevice> &consoles);

} // namespace ktb
