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
#include <functional>
#include <grp.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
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

// Root without the capabilities that carry it past permission bits, for the
// calling thread, and with them again at the end: root then meets the bits as
// their owner would (a read-only folder, a read-only file).
class WithoutOverrides
{
public:
    explicit WithoutOverrides(bool active) : active_(active && setEffective(false)) {}
    ~WithoutOverrides()
    {
        if (active_)
            setEffective(true);
    }
    WithoutOverrides(const WithoutOverrides &) = delete;
    WithoutOverrides &operator=(const WithoutOverrides &) = delete;

private:
    static bool setEffective(bool on)
    {
        __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2] = {};
        if (::syscall(SYS_capget, &header, data) != 0)
            return false;
        for (auto &set : data)
            set.effective = on ? set.permitted : 0;
        return ::syscall(SYS_capset, &header, data) == 0;
    }

    bool active_;
};

// Runs `work` in a child process and gives back the text it returned, or why it
// could not run: for what must not change the test process itself (its user, its
// namespaces).
inline QString runInChild(const std::function<QString()> &work)
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return QStringLiteral("no pipe");
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        const QByteArray text = work().toUtf8();
        [[maybe_unused]] const ssize_t n =
            ::write(pipeFds[1], text.constData(), size_t(text.size()));
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    QByteArray text;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, n);
    ::close(pipeFds[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return QStringLiteral("the child did not finish");
    return QString::fromUtf8(text);
}

// Runs `work` in a child process that has become the user `uid` (group `gid`, no
// other groups) and gives back the text it returned, or why it could not run.
// Only root can become another user; anyone else runs `work` as themselves.
inline QString runAsUser(uid_t uid, gid_t gid, const std::function<QString()> &work)
{
    if (::geteuid() != 0)
        return uid == ::geteuid() ? work() : QStringLiteral("only root can become another user");
    return runInChild([&] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            return QStringLiteral("cannot become the user");
        return work();
    });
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
