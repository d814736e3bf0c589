// Helper of the crash test: saves the five choices to the settings file at argv[1]
// for ever, as the window's close does, set B then set A of crashstates.h, and
// says "writing" once it is about to start, so that the test can kill it at a
// random moment of the saves rather than while it starts up.

#include "crashstates.h"
#include "settings/choices.h"
#include "settings/inifile.h"

#include <cstdio>

int main(int argc, char *argv[])
{
    using namespace ktb::e2e::crash;
    if (argc != 2) {
        std::fprintf(stderr, "usage: settings_writer FILE\n");
        return 2;
    }
    const TIniFile ini(argv[1]);
    std::fputs("writing\n", stdout);
    std::fflush(stdout);
    for (;;) {
        for (const ktb::Choices &values : {valuesB, valuesA})
            ktb::saveChoices(ini, values);
    }
}
