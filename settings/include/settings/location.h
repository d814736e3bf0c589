#pragma once

#include <functional>
#include <string>
#include <vector>

namespace ktb {

// Every path here is the system's bytes, kept as they are: a folder named in
// Latin-1 is found again.

// The directory of the running executable, symlinks resolved, with its trailing
// '/'. The current directory plays no part.
std::string programDirectory();

// Where the settings live for one run of the program.
struct SettingsLocation
{
    // The file the five choices are read from.
    std::string readPath;
    // The file a save writes.
    std::string writePath;
    // The files [Ports] is looked up in, key by key, the first holding a key wins.
    std::vector<std::string> portPaths;
};

// What the location depends on, gathered by currentEnvironment() or, in tests,
// written out.
struct LocationEnvironment
{
    std::string programDir;  // with trailing '/'
    bool programDirWritable; // the folder, or the ktbctl.ini in it, may be written by us
    std::string installDir;  // the folder the build installs the program to
    std::string configHome;  // $XDG_CONFIG_HOME, else $HOME/.config
    std::vector<std::string> configDirs;             // $XDG_CONFIG_DIRS in order, else /etc/xdg
    std::function<bool(const std::string &)> exists; // whether a file is there
};

// The per-user configuration directory: $XDG_CONFIG_HOME when it is an absolute
// path, else $HOME/.config.
std::string configHome();

// The system-wide configuration directories: the absolute entries of
// $XDG_CONFIG_DIRS in order, else /etc/xdg.
std::vector<std::string> configDirs();

// A folder an installed program runs from: the one the build installs it to, or
// anything under /usr, /opt, /bin or /sbin. An installed program never writes
// where it lives, not even as root.
bool isSystemLocation(const std::string &programDir, const std::string &installDir);

// The decision, from the environment alone:
// - a program in a folder of its own that it may write (a copy in the user's
//   folder, the `make run` demo, the tests) keeps ktbctl.ini beside itself and
//   reads nothing else;
// - otherwise (a system location, or a folder it may not write) it writes the
//   per-user file ktbctl/ktbctl.ini under configHome, and reads the five choices
//   from the first of these that exists: the per-user file, the file beside the
//   program, ktbctl/ktbctl.ini under each of configDirs. [Ports] is looked up key
//   by key in the per-user file, beside the program, then the system-wide files,
//   so a mapping an administrator adds later reaches users who saved before.
SettingsLocation settingsLocation(const LocationEnvironment &environment);

// The environment of this process for the program directory `programDir`.
LocationEnvironment currentEnvironment(const std::string &programDir);

// The location for this process: settingsLocation(currentEnvironment(programDir)).
SettingsLocation settingsLocation(const std::string &programDir);

// Gets the write path ready and returns it: for the per-user file this creates its
// directory. The per-user file starts empty, not as a copy of another one: the
// save adds the five choices, and [Ports] is still looked up in the other files.
// Failures are left for the save itself to report, with the path in its message.
std::string prepareWritePath(const SettingsLocation &location);

} // namespace ktb
