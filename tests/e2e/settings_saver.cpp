// Helper of the concurrent-close test: closes of the program, as the window's
// close handler saves. `settings_saver FILE a|b GATE COUNT` opens the FIFO at GATE,
// says "ready", waits for one byte from it, then saves the five choices of set a
// or b to FILE COUNT times, each in one go, says "saved" (or why not) and ends.
// The test starts several and writes one byte for each of them in a single write:
// every saver blocked in its read of the FIFO wakes at the same moment.

#include "settings/choices.h"
#include "settings/inifile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char *argv[])
{
    if (argc != 5 || (std::strcmp(argv[2], "a") != 0 && std::strcmp(argv[2], "b") != 0)) {
        std::fprintf(stderr, "usage: settings_saver FILE a|b GATE COUNT\n");
        return 2;
    }
    const ktb::Choices choices = argv[2][0] == 'a' ? ktb::Choices{100000, 115, 0, 0, true}
                                                   : ktb::Choices{98500, 88, 2, 8, false};
    const TIniFile ini(argv[1]);
    const int gate = ::open(argv[3], O_RDONLY | O_CLOEXEC);
    if (gate < 0)
        return 1;
    std::puts("ready");
    std::fflush(stdout);
    char go = 0;
    if (::read(gate, &go, 1) != 1)
        return 1;
    ::close(gate);
    try {
        for (int i = std::atoi(argv[4]); i > 0; --i)
            ktb::saveChoices(ini, choices);
    } catch (const EIniFileException &refused) {
        std::printf("refused: %s\n", refused.what());
        return 1;
    }
    std::puts("saved");
    return 0;
}
