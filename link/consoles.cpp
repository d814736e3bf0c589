#include "link/consoles.h"

#include <QFile>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace ktb {

namespace {

bool readNumber(QByteArrayView digits, unsigned &number)
{
    if (digits.isEmpty() || digits.size() > 9)
        return false;
    number = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return false;
        number = number * 10 + unsigned(c - '0');
    }
    return true;
}

} // namespace

QList<ConsoleDevice> parseConsoles(QByteArrayView text)
{
    QList<ConsoleDevice> consoles;
    for (const QByteArray &line : text.toByteArray().split('\n')) {
        // The name comes first; the device numbers, where there are any, last. The
        // flags between them may hold blanks: "(EC  p a)".
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() < 2)
            continue;
        const QByteArray &numbers = words.last();
        const qsizetype colon = numbers.indexOf(':');
        ConsoleDevice console;
        if (colon < 0 || !readNumber(QByteArrayView(numbers).first(colon), console.major) ||
            !readNumber(QByteArrayView(numbers).sliced(colon + 1), console.minor))
            continue;
        console.name = QString::fromLocal8Bit(words.first());
        consoles << console;
    }
    return consoles;
}

QList<ConsoleDevice> readConsoles(const QString &path)
{
    QFile file(path);
    // A file of /proc reports no size: read to its end.
    return file.open(QIODevice::ReadOnly) ? parseConsoles(file.readAll()) : QList<ConsoleDevice>();
}

QString consoleOfDevice(unsigned major, unsigned minor, const QList<ConsoleDevice> &consoles)
{
    for (const ConsoleDevice &console : consoles) {
        if (console.major == major && console.minor == minor)
            return console.name;
    }
    if (major == 5 && minor == 1)
        return QStringLiteral("console");
    return {};
}

QString consoleAt(const QString &path, const QList<ConsoleDevice> &consoles)
{
    struct stat status = {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &status) != 0 ||
        !S_ISCHR(status.st_mode))
        return {};
    return consoleOfDevice(::major(status.st_rdev), ::minor(status.st_rdev), consoles);
}

} // namespace ktb
