// The start-up read of a large settings file: the five choices loaded as the
// window loads them when it is created, timed, with the peak memory of the whole
// process. `bench_settingsread FILE` prints "<milliseconds> ms <peak KiB> KiB".
// The file is made by the caller (bench/run.sh or by hand), so the same file can
// be read by two builds.

#include "settings/choices.h"
#include "settings/inifile.h"

#include <QElapsedTimer>
#include <cstdio>
#include <sys/resource.h>

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_settingsread FILE\n");
        return 2;
    }
    QElapsedTimer timer;
    timer.start();
    const ktb::Choices choices = ktb::loadChoices(TIniFile(argv[1]));
    const qint64 ns = timer.nsecsElapsed();
    rusage usage = {};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("%.1f ms %ld KiB (frequency %d)\n", double(ns) / 1e6, usage.ru_maxrss,
                int(choices.frequency));
    return 0;
}
