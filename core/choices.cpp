#include "core/choices.h"

#include "core/inttext.h"
#include "core/profile.h"
#include "core/ranges.h"

#include <algorithm>
#include <array>

namespace ktb {
namespace {

constexpr std::string_view general = "General";
constexpr std::string_view ports = "Ports";

// What the system's profile functions hand back through a buffer of 2048: the
// last place holds the terminating null. The count is of bytes, as the buffer's
// is; only an ASCII value can be an integer, so no character is ever half seen
// by the integer rules.
constexpr std::size_t fetchBufferSize = 2048;

std::int32_t readInteger(std::string_view content, std::string_view key, std::int32_t otherwise)
{
    std::string value = profile::readValue(content, general, key);
    if (value.size() > fetchBufferSize - 1)
        value.resize(fetchBufferSize - 1);
    return parseInteger(value).value_or(otherwise);
}

std::int32_t listIndex(std::int32_t index, std::size_t count)
{
    return index >= 0 && std::size_t(index) < count ? index : -1;
}

std::int32_t clamped(std::int32_t value, const ValueRange &range)
{
    return std::clamp(value, range.minValue, range.maxValue);
}

std::string portKey(int number)
{
    return "COM" + std::to_string(number);
}

} // namespace

Choices readChoices(std::string_view content)
{
    const Choices defaults;
    return {readInteger(content, "Frequency", defaults.frequency),
            readInteger(content, "Level", defaults.level),
            readInteger(content, "Preemphasis", defaults.preemphasisIndex),
            readInteger(content, "PortNum", defaults.portIndex),
            readInteger(content, "Send", defaults.send ? 1 : 0) != 0};
}

Choices shownChoices(const Choices &loaded)
{
    return {clamped(loaded.frequency, frequencyRange), clamped(loaded.level, levelRange),
            listIndex(loaded.preemphasisIndex, preemphasisNames.size()),
            listIndex(loaded.portIndex, portNames.size()), loaded.send};
}

std::string writeChoices(std::string_view content, const Choices &choices,
                         const std::map<int, std::string> &portsToAdd)
{
    const std::array<std::pair<std::string_view, std::string>, 5> values = {{
        {"Frequency", integerText(choices.frequency)},
        {"Level", integerText(choices.level)},
        {"Preemphasis", integerText(choices.preemphasisIndex)},
        {"PortNum", integerText(choices.portIndex)},
        {"Send", choices.send ? "1" : "0"},
    }};
    std::string result(content);
    for (const auto &[key, value] : values)
        result = profile::writeValue(result, general, key, value);
    for (const auto &[number, path] : portsToAdd) {
        if (!profile::hasKey(result, ports, portKey(number)))
            result = profile::writeValue(result, ports, portKey(number), path);
    }
    return result;
}

std::map<int, std::string> portMappings(const std::vector<std::string> &contents)
{
    std::map<int, std::string> mappings;
    for (int number = 1; number <= portCount; ++number) {
        // Key by key: a user's own mapping stands, and one an administrator adds
        // later to the system-wide file still reaches those who saved before.
        for (const std::string &content : contents) {
            std::string path = profile::readValue(content, ports, portKey(number));
            if (!path.empty()) {
                mappings.emplace(number, std::move(path));
                break;
            }
        }
    }
    return mappings;
}

} // namespace ktb
