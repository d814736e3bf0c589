// Fuzz target for the profile-file reader and writer (core/profile.h), on any
// file content. Properties checked on every input:
//   - reading never crashes, whatever the names asked for;
//   - a written value reads back exactly;
//   - the write changes one line's value or adds lines (the key line, and for a new
//     section its header and a line break before it), and touches nothing else:
//     the bytes it removes hold no line break, it adds at most three line breaks,
//     and every other key asked for reads as before;
//   - writing the same value again changes nothing.
//
// Values are generated without line breaks (a value is one line), without blanks
// (space, tab) at either end and not enclosed in a pair of matching quotes: reading
// strips those by design, so such a value cannot read back as written. Every
// other byte, NUL and bytes that are not UTF-8 included, may appear in a value.
// Section and key names come from a safe alphabet: letters, digits, '_', '.', '-'.

#include "core/profile.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>
#include <vector>

namespace {

// Names that the starting corpus uses, so that writes often meet existing sections and keys.
const char *const knownNames[] = {"General", "Ports", "Frequency", "Level",   "Preemphasis",
                                  "PortNum", "Send",  "COM1",      "general", "LEVEL"};

std::string name(FuzzedDataProvider &input)
{
    if (input.ConsumeBool())
        return input.PickValueInArray(knownNames);
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.-";
    const std::string raw = input.ConsumeRandomLengthString(12);
    std::string result;
    for (const char c : raw)
        result += alphabet[std::uint8_t(c) % (sizeof alphabet - 1)];
    return result.empty() ? std::string("K") : result;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string value(FuzzedDataProvider &input)
{
    std::string result;
    for (const char c : input.ConsumeRandomLengthString(64)) {
        if (c != '\r' && c != '\n')
            result += c;
    }
    for (bool changed = true; changed;) {
        const std::size_t length = result.size();
        while (!result.empty() && isBlank(result.front()))
            result.erase(0, 1);
        while (!result.empty() && isBlank(result.back()))
            result.pop_back();
        if (result.size() >= 2 && (result.front() == '"' || result.front() == '\'') &&
            result.back() == result.front())
            result.pop_back();
        changed = result.size() != length;
    }
    return result;
}

bool sameName(std::string_view a, std::string_view b)
{
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    return std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

std::size_t count(std::string_view text, std::string_view what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string_view::npos;
         at = text.find(what, at + what.size()))
        ++n;
    return n;
}

[[noreturn]] void fail(const char *what, const std::string &section, const std::string &key,
                       const std::string &written)
{
    std::string hex;
    for (const char c : written) {
        char byte[4];
        std::snprintf(byte, sizeof byte, "%02x ", unsigned(std::uint8_t(c)));
        hex += byte;
    }
    std::fprintf(stderr, "[%s] %s=%s: %s\n", section.c_str(), key.c_str(), hex.c_str(), what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const std::string section = name(input);
    const std::string key = name(input);
    const std::string written = value(input);
    struct Probe
    {
        std::string section, key;
    };
    std::vector<Probe> probes;
    for (int i = 0; i < 4; ++i)
        probes.push_back({name(input), name(input)});
    probes.push_back({section, name(input)});
    probes.push_back({name(input), key});
    // Names of any bytes, for the reader alone.
    const std::string rawSection = input.ConsumeRandomLengthString(16);
    const std::string rawKey = input.ConsumeRandomLengthString(16);
    const std::string content = input.ConsumeRemainingBytesAsString();

    ktb::profile::readValue(content, rawSection, rawKey);

    const std::string after = ktb::profile::writeValue(content, section, key, written);
    if (ktb::profile::readValue(after, section, key) != written)
        fail("does not read back", section, key, written);

    // The one place where the two contents differ.
    const std::size_t shorter = std::min(content.size(), after.size());
    std::size_t prefix = 0;
    while (prefix < shorter && content[prefix] == after[prefix])
        ++prefix;
    std::size_t suffix = 0;
    while (suffix < shorter - prefix &&
           content[content.size() - 1 - suffix] == after[after.size() - 1 - suffix])
        ++suffix;
    const std::string_view removed =
        std::string_view(content).substr(prefix, content.size() - prefix - suffix);
    const std::string_view added =
        std::string_view(after).substr(prefix, after.size() - prefix - suffix);
    if (removed.find_first_of("\r\n") != std::string_view::npos)
        fail("removes a line break", section, key, written);
    const std::size_t addedBreaks = count(added, "\n") + count(added, "\r") - count(added, "\r\n");
    if (addedBreaks > 3)
        fail("adds more than three line breaks", section, key, written);

    for (const Probe &probe : probes) {
        if (sameName(probe.section, section) && sameName(probe.key, key))
            continue;
        if (ktb::profile::readValue(after, probe.section, probe.key) !=
            ktb::profile::readValue(content, probe.section, probe.key))
            fail("changes another key", probe.section, probe.key, written);
    }

    if (ktb::profile::writeValue(after, section, key, written) != after)
        fail("a second write of the same value changes the file", section, key, written);
    return 0;
}
