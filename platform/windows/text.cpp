/*
 * Converts text between UTF-8 and UTF-16 through the Windows conversion calls, and turns a system
 * error number into UTF-8 text. Each conversion first asks the system for the length, then fills a
 * string of exactly that size.
 */
#include "windows/text.h"

#include "windows/systemtext.h"

#include <windows.h>

namespace ktb::windows {

std::wstring widen(std::string_view utf8)
{
    if (utf8.empty())
        return {};
    // With no output buffer, the call returns only the count of UTF-16 units needed, which sizes
    // the string.
    const int length =
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(),
                          length);
    return text;
}

std::string narrow(std::wstring_view utf16)
{
    if (utf16.empty())
        return {};
    const int length = ::WideCharToMultiByte(
        CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), text.data(),
                          length, nullptr, nullptr);
    return text;
}

std::string systemText(unsigned long error)
{
    wchar_t *buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in buffer, so
    // LocalFree must release it.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
    std::string text =
        length > 0 && buffer ? narrow(std::wstring_view(buffer, length)) : std::string();
    if (buffer)
        ::LocalFree(buffer);
    text = withoutTrailingStops(std::move(text));
    // When no text remains, the number is reported instead, e.g. 1234 gives "Unknown error 1234".
    return text.empty() ? "Unknown error " + std::to_string(error) : text;
}

} // namespace ktb::windows
