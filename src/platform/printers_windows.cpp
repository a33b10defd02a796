// The printer list from the spooler, with the driver and port the profile names; the default
// printer as the profile entry "windows" / "device" holds it.

#include "platform/printers.h"

#include <windows.h>
// After windows.h, which it needs.
#include <winspool.h>

#include <vector>

namespace miravel::platform {

namespace {

QString Text(const wchar_t* text) { return text ? QString::fromWCharArray(text) : QString(); }

const wchar_t* Wide(const QString& text) { return reinterpret_cast<const wchar_t*>(text.utf16()); }

}  // namespace

std::vector<Printer_Entry> Installed_Printers() {
    std::vector<Printer_Entry> printers;
    const DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
    DWORD needed = 0;
    DWORD count = 0;
    ::EnumPrintersW(flags, nullptr, 2, nullptr, 0, &needed, &count);
    if (needed == 0) return printers;
    std::vector<BYTE> buffer(needed);
    if (!::EnumPrintersW(flags, nullptr, 2, buffer.data(), needed, &needed, &count))
        return printers;
    const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
    for (DWORD k = 0; k < count; ++k) {
        // The driver and port as the profile's "Devices" section names them ("winspool,Ne01:"),
        // which is how the default printer entry names them too: an entry made of them is
        // the system's own. The spooler's names where the section has none.
        const QString device = Text(info[k].pPrinterName);
        wchar_t devices[512] = {};
        ::GetProfileStringW(L"Devices", info[k].pPrinterName, L"", devices, 512);
        const QString named = QString::fromWCharArray(devices);
        if (named.contains(u','))
            printers.push_back({device, named.section(u',', 0, 0), named.section(u',', 1)});
        else
            printers.push_back({device, Text(info[k].pDriverName), Text(info[k].pPortName)});
    }
    return printers;
}

QString Default_Printer_Entry() {
    wchar_t entry[254] = {};
    const DWORD length = ::GetProfileStringW(L"windows", L"device", L",,,", entry, 254);
    return QString::fromWCharArray(entry, qsizetype(length));
}

void Set_Default_Printer_Entry(const QString& entry) {
    ::WriteProfileStringW(L"windows", L"Device", Wide(entry));
    // A program that no longer answers must not hold the print up: a bounded wait for each.
    ::SendMessageTimeoutW(HWND_BROADCAST, WM_WININICHANGE, 0,
                          reinterpret_cast<LPARAM>(L"windows"), SMTO_ABORTIFHUNG, 1000, nullptr);
}

}  // namespace miravel::platform
