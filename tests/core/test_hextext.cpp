/*
 * Checks that hexText turns each byte into two upper-case hex digits and a space; the s suffix
 * keeps the zero byte in the string.
 */
#include "core/hextext.h"

#include <doctest/doctest.h>
#include <string>

TEST_CASE("received bytes are two upper-case digits and a space each")
{
    using namespace std::string_literals;
    CHECK(ktb::hexText("") == "");
    CHECK(ktb::hexText("\x06\x00\xA5"s) == "06 00 A5 ");
    CHECK(ktb::hexText("\x11\x13\xFF\x7F"s) == "11 13 FF 7F ");
}
