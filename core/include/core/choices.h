#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// The operator's five choices as the settings file keeps them in [General], read
// from and written into the file's bytes.
namespace ktb {

struct Choices
{
    std::int32_t frequency = 100000; // kHz
    std::int32_t level = 115;        // dBuV
    std::int32_t preemphasisIndex = 0;
    std::int32_t portIndex = 0;
    bool send = false;

    bool operator==(const Choices &) const = default;
};

// The five keys by the integer text rules, each as a 2048-byte fetch buffer lets
// it be seen: at most 2047 bytes of a value. A missing file (empty content), a
// missing key and text that is not an integer give the default; an integer is
// kept as it stands, even out of range: correcting it is what the controls do.
Choices readChoices(std::string_view content);

// What the window's controls make of loaded choices: a spin edit clamps its value
// into its range, a list index outside the list selects nothing (-1).
Choices shownChoices(const Choices &loaded);

// `content` after one save: the five keys of [General] in their order, as plain
// decimal ("1" or "0" for Send), then for each entry of `portsToAdd` (COM number,
// device path as bytes) a line COMn=<path> in [Ports] where no COMn key is there
// yet, so no line already in the file is changed or removed.
std::string writeChoices(std::string_view content, const Choices &choices,
                         const std::map<int, std::string> &portsToAdd);

// [Ports]: the device each of COM1 to COM9 is given, by number, looked up key by
// key in `contents` in order: the first file that maps a number wins. Other keys,
// COM0 among them, are not ports of the list; an empty value maps nothing.
std::map<int, std::string> portMappings(const std::vector<std::string> &contents);

} // namespace ktb
