#pragma once

// A system's serial devices as a folder of their own, for the COM numbering:
// <root>/dev holds links to pseudo-terminals under kernel names, <root>/dev/
// serial/by-id links to those as udev makes them, <root>/sys/class/tty says
// which on-board ports have a UART, and <root>/proc/consoles which is the console.

#include "ptypair.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace ktb::test {

class DeviceTree
{
public:
    bool isValid() const { return root_.isValid(); }
    QString root() const { return root_.path(); }
    // "@" in `text` stands for the root.
    QString rooted(QString text) const { return text.replace(u'@', root_.path()); }

    // Rebuilds dev/ and sys/ as `tree` says, one entry each:
    // "by-id:<link name>><node>" an adapter with its by-id link, "node:<name>" a
    // device without one, "uart:ttyS<n>=<type>" an on-board port and its UART type,
    // "console:<name>" the node made by an earlier entry as the system console.
    // A node keeps its pseudo-terminal from one build to the next, as the kernel
    // keeps a device while it stays plugged in. A failure fails the calling test.
    void build(const QStringList &tree)
    {
        const QDir root(root_.path());
        QDir(root.filePath(QStringLiteral("dev"))).removeRecursively();
        QDir(root.filePath(QStringLiteral("sys"))).removeRecursively();
        QDir(root.filePath(QStringLiteral("proc"))).removeRecursively();
        QVERIFY(root.mkpath(QStringLiteral("dev/serial/by-id")));
        QVERIFY(root.mkpath(QStringLiteral("sys/class/tty")));
        for (const QString &entry : tree) {
            const QString kind = entry.section(u':', 0, 0);
            const QString what = entry.section(u':', 1);
            if (kind == QLatin1String("by-id")) {
                const QString target = what.section(u'>', 1);
                node(target);
                // Relative, as udev makes them.
                QVERIFY(QFile::link(
                    QStringLiteral("../../") + target,
                    root.filePath(QStringLiteral("dev/serial/by-id/") + what.section(u'>', 0, 0))));
            } else if (kind == QLatin1String("node")) {
                node(what);
            } else if (kind == QLatin1String("uart")) {
                const QString name = what.section(u'=', 0, 0);
                QVERIFY(root.mkpath(QStringLiteral("sys/class/tty/") + name));
                QFile type(root.filePath(QStringLiteral("sys/class/tty/%1/type").arg(name)));
                QVERIFY(type.open(QIODevice::WriteOnly));
                type.write(what.section(u'=', 1).toUtf8() + '\n');
                node(name);
            } else if (kind == QLatin1String("console")) {
                // As the kernel lists it: the name, flags, the tty's device numbers.
                const PtyPair *tty = pty(what);
                QVERIFY2(tty, qPrintable(entry));
                struct stat status = {};
                QCOMPARE(::stat(QFile::encodeName(tty->slavePath()).constData(), &status), 0);
                QVERIFY(root.mkpath(QStringLiteral("proc")));
                QFile consoles(root.filePath(QStringLiteral("proc/consoles")));
                QVERIFY(consoles.open(QIODevice::Append));
                consoles.write(QStringLiteral("%1 -W- (EC  p a) %2:%3\n")
                                   .arg(what.leftJustified(20))
                                   .arg(::major(status.st_rdev))
                                   .arg(::minor(status.st_rdev))
                                   .toLatin1());
            } else {
                QFAIL(qPrintable(QStringLiteral("unknown tree entry ") + entry));
            }
        }
    }

    // The far end of the node `name`; null before a build made it.
    PtyPair *pty(const QString &name) const
    {
        const auto it = ptys_.find(name);
        return it == ptys_.end() ? nullptr : it->second.get();
    }
    const std::map<QString, std::unique_ptr<PtyPair>> &ptys() const { return ptys_; }

private:
    void node(const QString &name)
    {
        auto &pty = ptys_[name];
        if (!pty)
            pty = std::make_unique<PtyPair>();
        QVERIFY(pty->isValid());
        QVERIFY(QFile::link(pty->slavePath(),
                            QDir(root_.path()).filePath(QStringLiteral("dev/") + name)));
    }

    QTemporaryDir root_;
    std::map<QString, std::unique_ptr<PtyPair>> ptys_;
};

} // namespace ktb::test
