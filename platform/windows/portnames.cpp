/*
 * Lists the present devices of the ports class and maps each COM number to the name Windows shows
 * for it. The number comes from the PortName value in the device's registry key. The text is the
 * friendly name, or the device description when that is empty. A device is skipped when its number
 * is 0 or has already been taken by an earlier device.
 */
#include "windows/portnames.h"

#include "core/comnumbers.h"
#include "windows/text.h"

#include <windows.h>
// After <windows.h>, which they need.
#include <devguid.h>
#include <setupapi.h>

namespace ktb::windows {
namespace {

std::wstring deviceProperty(HDEVINFO devices, SP_DEVINFO_DATA &device, DWORD property)
{
    wchar_t text[256] = {};
    DWORD type = 0;
    // One character of the buffer is kept back, so the text stays terminated; a failed read or a
    // value that is not a string gives empty.
    if (!::SetupDiGetDeviceRegistryPropertyW(devices, &device, property, &type,
                                             reinterpret_cast<BYTE *>(text),
                                             sizeof text - sizeof(wchar_t), nullptr) ||
        type != REG_SZ)
        return {};
    return text;
}

std::wstring portNameOf(HDEVINFO devices, SP_DEVINFO_DATA &device)
{
    const HKEY key =
        ::SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
    // This call reports failure as INVALID_HANDLE_VALUE, not null.
    if (key == INVALID_HANDLE_VALUE)
        return {};
    wchar_t name[64] = {};
    DWORD type = 0;
    DWORD size = sizeof name - sizeof(wchar_t);
    const LONG result =
        ::RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE *>(name), &size);
    ::RegCloseKey(key);
    return result == ERROR_SUCCESS && type == REG_SZ ? std::wstring(name) : std::wstring();
}

} // namespace

std::map<int, std::string> portDescriptions()
{
    std::map<int, std::string> descriptions;
    const HDEVINFO devices =
        ::SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    // No device list means an empty map.
    if (devices == INVALID_HANDLE_VALUE)
        return descriptions;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    // The loop ends at the first index the enumeration refuses, past the last device.
    for (DWORD index = 0; ::SetupDiEnumDeviceInfo(devices, index, &device); ++index) {
        const int number = ktb::comNumber(narrow(portNameOf(devices, device)));
        if (number == 0 || descriptions.contains(number))
            continue;
        std::wstring description = deviceProperty(devices, device, SPDRP_FRIENDLYNAME);
        if (description.empty())
            description = deviceProperty(devices, device, SPDRP_DEVICEDESC);
        descriptions.emplace(number, narrow(description));
    }
    ::SetupDiDestroyDeviceInfoList(devices);
    return descriptions;
}

} // namespace ktb::windows
