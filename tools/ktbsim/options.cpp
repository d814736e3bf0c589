/*
 * Turns the simulator's command-line arguments into SimOptions, including the reply mode, and
 * supplies the bytes sent back per frame and the help text. parseArguments walks the arguments
 * once and hands each --reply value to parseReply, which reads hex through hexPairs and hexDigit.
 * replyTo is called for each frame once the options are set.
 */
#include "options.h"

#include <optional>

namespace ktbsim {

namespace {

// Accepts either case and returns the digit's value 0..15, or nullopt for any other character.
std::optional<std::uint8_t> hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return std::nullopt;
}

// Contiguous pairs of hex digits, at least one pair.
std::optional<std::vector<std::uint8_t>> hexPairs(std::string_view text)
{
    // An odd length cannot form whole pairs, so "6" or "06A" are rejected rather than half-read.
    if (text.empty() || text.size() % 2 != 0)
        return std::nullopt;
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const auto high = hexDigit(text[i]);
        const auto low = hexDigit(text[i + 1]);
        if (!high || !low)
            return std::nullopt;
        // Example: "A5" gives high 10 and low 5, so 10 << 4 | 5 = 0xA5.
        bytes.push_back(static_cast<std::uint8_t>(*high << 4 | *low));
    }
    return bytes;
}

} // namespace

bool parseReply(std::string_view text, Reply &reply)
{
    if (text == "echo") {
        // A default Reply has echo set and no fixed bytes.
        reply = Reply{};
        return true;
    }
    if (text == "none") {
        // With echo off and no fixed bytes, replyTo returns nothing, so no reply is written.
        reply = Reply{false, {}};
        return true;
    }
    if (text.starts_with("ack:")) {
        std::string_view digits = text.substr(4);
        // One digit is allowed for convenience ("ack:6"); pad it to a pair.
        std::string padded(digits);
        // Only a single digit is padded: "ack:6" becomes 06. "ack:" stays empty and "ack:123"
        // stays odd, and hexPairs rejects both.
        if (padded.size() == 1)
            padded.insert(padded.begin(), '0');
        const auto bytes = hexPairs(padded);
        if (!bytes || bytes->size() != 1)
            return false;
        reply = Reply{false, *bytes};
        return true;
    }
    if (text.starts_with("hex:")) {
        const auto bytes = hexPairs(text.substr(4));
        if (!bytes)
            return false;
        reply = Reply{false, *bytes};
        return true;
    }
    return false;
}

ParsedArguments parseArguments(std::span<const std::string_view> args)
{
    ParsedArguments result;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        // Help only sets a flag and parsing goes on, so a later bad argument still yields an
        // error, which main reports before it looks at help.
        if (arg == "--help" || arg == "-h") {
            result.options.help = true;
            continue;
        }
        std::string_view name = arg;
        std::optional<std::string_view> value;
        // Only long options are split at '=', and the name is checked with the '=' part removed,
        // yet the error quotes the whole argument, so "--foo=x" is reported in full.
        if (const auto eq = arg.find('='); arg.starts_with("--") && eq != arg.npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        if (name != "--link" && name != "--log" && name != "--reply") {
            result.error = "unknown argument '" + std::string(arg) + "'";
            return result;
        }
        if (!value) {
            if (i + 1 >= args.size()) {
                result.error = "missing value for " + std::string(name);
                return result;
            }
            // The next argument is taken as the value whatever it looks like, so "--link --log"
            // sets the link path to "--log".
            value = args[++i];
        }
        // An empty value is refused for all three options, including "--log=".
        if (value->empty()) {
            result.error = "empty value for " + std::string(name);
            return result;
        }
        if (name == "--link") {
            result.options.linkPath = *value;
        } else if (name == "--log") {
            result.options.logPath = *value;
        } else if (!parseReply(*value, result.options.reply)) {
            result.error = "bad reply mode '" + std::string(*value) + "'";
            return result;
        }
    }
    return result;
}

std::vector<std::uint8_t> replyTo(const Reply &reply, const Frame &frame)
{
    // Echo copies the frame's three bytes; otherwise the fixed bytes go out, which may be none.
    if (reply.echo)
        return {frame.begin(), frame.end()};
    return reply.fixed;
}

std::string_view usageText()
{
    return R"(usage: ktbsim [--link PATH] [--reply MODE] [--log FILE] [--help]

Simulated KTB7840 transmitter module on a pseudo-terminal. Prints one ready line
("ktbsim: listening on DEVICE ...") and then one line per received 3-byte frame:
  frequency N kHz | level N dBuV | fixed | pre-emphasis 75 us (US)
  | pre-emphasis 50 us (EU, JP) | pre-emphasis none
Any frame that is not exactly one of these is printed as "raw XX XX XX": an
unknown code, a level frame whose last byte is not 00, a fixed frame other than
03 00 00, a pre-emphasis frame whose middle byte is not 00 or whose index is
not 0..2. Bytes of an incomplete frame followed by 50 ms of silence are printed
as "raw XX ..." and dropped, so the next byte starts a new frame; they get no
reply and no log line.

  --link PATH    create a symlink PATH -> device (a stale symlink is replaced,
                 anything else at PATH is refused); removed at exit
  --reply MODE   what to send back for each complete frame:
                   echo          the frame's 3 bytes (default)
                   none          nothing
                   ack:HEX       one byte, e.g. ack:06
                   hex:HEXBYTES  fixed bytes as contiguous hex pairs, e.g. hex:06A5
  --log FILE     append "MICROSECONDS XX XX XX" per complete frame, the time
                 taken from CLOCK_MONOTONIC when the frame's last byte was read
  --help         this text

SIGINT or SIGTERM ends it with status 0. Bad arguments give status 2.
)";
}

} // namespace ktbsim
