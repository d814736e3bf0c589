#include "settings/location.h"

#include "settings/nativepath.h"

#include <QByteArray>
#include <QDir>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace ktb {
namespace {

const QString SettingsFileName = QStringLiteral("ktbctl.ini");
const QString SubPath = QStringLiteral("ktbctl/") + SettingsFileName;

bool writableByUs(const QString &path)
{
    return ::access(encodePath(path).constData(), W_OK) == 0;
}

bool existsOnDisk(const QString &path)
{
    struct stat st = {};
    return ::stat(encodePath(path).constData(), &st) == 0;
}

QString withSlash(QString dir)
{
    if (!dir.endsWith(u'/'))
        dir += u'/';
    return dir;
}

} // namespace

QString programDirectory()
{
    // /proc/self/exe names the executable itself, whatever link or current
    // directory it was started through; the kernel gives it with every link
    // resolved. Read as bytes and kept as bytes: see nativepath.h.
    QByteArray exe(256, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", exe.data(), size_t(exe.size()));
        if (n < 0)
            return {};
        if (n < exe.size()) {
            exe.truncate(n);
            break;
        }
        exe.resize(exe.size() * 2);
    }
    return decodePath(exe.left(exe.lastIndexOf('/') + 1));
}

QString configHome()
{
    const QByteArray xdg = qgetenv("XDG_CONFIG_HOME");
    // A relative value is invalid by the XDG base directory rules and ignored.
    if (xdg.startsWith('/'))
        return decodePath(xdg);
    return decodePath(qgetenv("HOME")) + QStringLiteral("/.config");
}

QStringList configDirs()
{
    QStringList dirs;
    for (const QByteArray &dir : qgetenv("XDG_CONFIG_DIRS").split(':')) {
        if (dir.startsWith('/'))
            dirs << decodePath(dir);
    }
    if (dirs.isEmpty())
        dirs << QStringLiteral("/etc/xdg");
    return dirs;
}

bool isSystemLocation(const QString &programDir, const QString &installDir)
{
    const QString dir = withSlash(programDir);
    if (!installDir.isEmpty() && dir == withSlash(QDir::cleanPath(installDir)))
        return true;
    for (const char16_t *system : {u"/usr/", u"/opt/", u"/bin/", u"/sbin/"}) {
        if (dir.startsWith(QStringView(system)))
            return true;
    }
    return false;
}

SettingsLocation settingsLocation(const LocationEnvironment &env)
{
    const QString beside = env.programDir + SettingsFileName;
    if (env.programDirWritable && !isSystemLocation(env.programDir, env.installDir))
        return {beside, beside, {beside}};

    const QString personal = withSlash(env.configHome) + SubPath;
    SettingsLocation location{QString(), personal, {personal, beside}};
    for (const QString &dir : env.configDirs)
        location.portPaths << withSlash(dir) + SubPath;
    for (const QString &candidate : location.portPaths) {
        if (env.exists(candidate)) {
            location.readPath = candidate;
            break;
        }
    }
    // None there yet: the per-user file, read as missing.
    if (location.readPath.isEmpty())
        location.readPath = personal;
    return location;
}

LocationEnvironment currentEnvironment(const QString &programDir)
{
    return {programDir,
            writableByUs(programDir) || writableByUs(programDir + SettingsFileName),
#ifdef KTB_INSTALL_BINDIR
            QStringLiteral(KTB_INSTALL_BINDIR),
#else
            QString(),
#endif
            configHome(),
            configDirs(),
            existsOnDisk};
}

SettingsLocation settingsLocation(const QString &programDir)
{
    return settingsLocation(currentEnvironment(programDir));
}

QString prepareWritePath(const SettingsLocation &location)
{
    if (location.writePath == location.readPath && location.portPaths.size() == 1)
        return location.writePath;
    // Each missing level of the per-user folder, private to its user as the XDG
    // base directory rules ask.
    const QByteArray native = encodePath(location.writePath);
    for (qsizetype slash = native.indexOf('/', 1); slash > 0;
         slash = native.indexOf('/', slash + 1)) {
        const QByteArray dir = native.left(slash);
        if (::mkdir(dir.constData(), 0700) != 0 && errno != EEXIST)
            break;
    }
    return location.writePath;
}

} // namespace ktb
