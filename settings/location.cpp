/*
 * Decides which settings file is read and which is written. currentEnvironment gathers the program
 * folder, whether it is writable, the install folder and the XDG folders. settingsLocation turns
 * these into a read path, a write path and an ordered list of files to consult for ports. A
 * writable program folder outside system places keeps all three on one file beside the program.
 * Otherwise the per-user file is written, and the first candidate that exists is read.
 * prepareWritePath creates the per-user folders before a write.
 */
#include "settings/location.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace ktb {
namespace {

constexpr std::string_view SettingsFileName = "ktbctl.ini";
constexpr std::string_view SubPath = "ktbctl/ktbctl.ini";

bool writableByUs(const std::string &path)
{
    // Judged with the real user id, as access() does, not the effective one.
    return ::access(path.c_str(), W_OK) == 0;
}

bool existsOnDisk(const std::string &path)
{
    struct stat st = {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string withSlash(std::string dir)
{
    if (!dir.ends_with('/'))
        dir += '/';
    return dir;
}

std::string environment(const char *name)
{
    const char *value = std::getenv(name);
    // Unset and empty read the same.
    return value != nullptr ? value : "";
}

} // namespace

std::string programDirectory()
{
    // /proc/self/exe names the executable itself, whatever link or current
    // directory it was started through; the kernel gives it with every link
    // resolved.
    std::string exe(256, '\0');
    // readlink neither terminates nor reports truncation, so a result that fills the buffer is
    // retried at twice the size: 256, then 512, and so on.
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", exe.data(), exe.size());
        if (n < 0)
            return {};
        if (std::size_t(n) < exe.size()) {
            exe.resize(std::size_t(n));
            break;
        }
        exe.resize(exe.size() * 2);
    }
    // Keeps the trailing slash, which settingsLocation relies on: /usr/bin/ktbctl gives /usr/bin/.
    return exe.substr(0, exe.rfind('/') + 1);
}

std::string configHome()
{
    const std::string xdg = environment("XDG_CONFIG_HOME");
    // A relative value is invalid by the XDG base directory rules and ignored.
    if (xdg.starts_with('/'))
        return xdg;
    // With HOME unset too, this is /.config.
    return environment("HOME") + "/.config";
}

std::vector<std::string> configDirs()
{
    std::vector<std::string> dirs;
    const std::string xdg = environment("XDG_CONFIG_DIRS");
    // Runs one past the last colon so the final field is seen; empty and relative entries are
    // dropped, so /a::b:/c yields /a and /c.
    for (std::size_t begin = 0; begin <= xdg.size();) {
        const std::size_t colon = std::min(xdg.find(':', begin), xdg.size());
        const std::string dir = xdg.substr(begin, colon - begin);
        if (dir.starts_with('/'))
            dirs.push_back(dir);
        begin = colon + 1;
    }
    if (dirs.empty())
        dirs.emplace_back("/etc/xdg");
    return dirs;
}

bool isSystemLocation(const std::string &programDir, const std::string &installDir)
{
    const std::string dir = withSlash(programDir);
    std::string install = installDir;
    // Trailing slashes are cut but a lone / stays, so /usr/local/bin// and /usr/local/bin/ compare
    // equal.
    while (install.size() > 1 && install.ends_with('/'))
        install.pop_back();
    if (!install.empty() && dir == withSlash(install))
        return true;
    for (const char *system : {"/usr/", "/opt/", "/bin/", "/sbin/"}) {
        if (dir.starts_with(system))
            return true;
    }
    return false;
}

SettingsLocation settingsLocation(const LocationEnvironment &env)
{
    // programDir must end in '/', as the result of programDirectory does.
    const std::string beside = env.programDir + std::string(SettingsFileName);
    if (env.programDirWritable && !isSystemLocation(env.programDir, env.installDir))
        return {beside, beside, {beside}};

    const std::string personal = withSlash(env.configHome) + std::string(SubPath);
    SettingsLocation location{{}, personal, {personal, beside}};
    for (const std::string &dir : env.configDirs)
        location.portPaths.push_back(withSlash(dir) + std::string(SubPath));
    for (const std::string &candidate : location.portPaths) {
        if (env.exists(candidate)) {
            location.readPath = candidate;
            break;
        }
    }
    // None there yet: the per-user file, read as missing.
    if (location.readPath.empty())
        location.readPath = personal;
    return location;
}

LocationEnvironment currentEnvironment(const std::string &programDir)
{
    return {programDir,
            writableByUs(programDir) || writableByUs(programDir + std::string(SettingsFileName)),
#ifdef KTB_INSTALL_BINDIR
            KTB_INSTALL_BINDIR,
#else
            {},
#endif
            configHome(),
            configDirs(),
            existsOnDisk};
}

SettingsLocation settingsLocation(const std::string &programDir)
{
    return settingsLocation(currentEnvironment(programDir));
}

std::string prepareWritePath(const SettingsLocation &location)
{
    // Only the beside-program case has a single port path, and its folder already exists.
    if (location.writePath == location.readPath && location.portPaths.size() == 1)
        return location.writePath;
    // Each missing level of the per-user folder, private to its user as the XDG
    // base directory rules ask.
    const std::string &path = location.writePath;
    // Starts past the root slash and never creates the last part:
    // /home/u/.config/ktbctl/ktbctl.ini tries /home, /home/u, /home/u/.config and
    // /home/u/.config/ktbctl, stopping at the first failure other than EEXIST.
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        if (::mkdir(path.substr(0, slash).c_str(), 0700) != 0 && errno != EEXIST)
            break;
    }
    return location.writePath;
}

} // namespace ktb
