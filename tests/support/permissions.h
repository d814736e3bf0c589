#pragma once

// Cases about permission bits pass for the wrong reason where the bits stop
// nobody: as root, or with a capability that overrides them. Such a run skips
// them; the unprivileged rerun (tools/run-unprivileged-tests.sh) sets
// KTB_PERMISSION_CASES_REQUIRED, and there a case that cannot check what it is
// for fails instead.

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ktb::test {

// Asks the system rather than the user id: a folder of our own without the
// write bit must refuse a new file.
inline bool permissionBitsApply()
{
    QTemporaryDir dir;
    if (!dir.isValid())
        return false;
    const QByteArray folder = QFile::encodeName(dir.path());
    if (::chmod(folder.constData(), 0500) != 0)
        return false;
    const QByteArray probe = folder + "/probe";
    const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const bool refused = fd < 0 && errno == EACCES;
    if (fd >= 0) {
        ::close(fd);
        ::unlink(probe.constData());
    }
    ::chmod(folder.constData(), 0700);
    return refused;
}

inline bool permissionCasesRequired()
{
    return qEnvironmentVariableIsSet("KTB_PERMISSION_CASES_REQUIRED");
}

} // namespace ktb::test

// At the top of a permission case: skips where the bits stop nobody, except in
// the unprivileged rerun, where that is a failure.
#define KTB_NEEDS_PERMISSION_BITS(why)                                                             \
    do {                                                                                           \
        if (!ktb::test::permissionBitsApply()) {                                                   \
            if (ktb::test::permissionCasesRequired())                                              \
                QFAIL("permission bits do not stop this process, yet this run must check "         \
                      "them: " why);                                                               \
            QSKIP(why);                                                                            \
        }                                                                                          \
    } while (false)
