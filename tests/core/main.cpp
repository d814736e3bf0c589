// The core's tests: plain C++ and doctest, no Qt and no system header, so the same
// tables run on every system the programs are built for.
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>
