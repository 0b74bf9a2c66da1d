#pragma once

#include <string>

// Windows only: between this program's paths and texts (UTF-8, "/" between
// folders, as on Linux, so that the code that splits paths is the same on
// both) and the wide-character strings of the Windows API, and from Windows
// error codes to the errno values that the console lines report.
//
// Stateless; any thread.

// UTF-8 to UTF-16 (invalid bytes become U+FFFD).
std::wstring ofWin32Wide(const std::string& text);
// UTF-16 to UTF-8.
std::string ofWin32Utf8(const std::wstring& text);
// A Windows path as this program writes paths: UTF-8, "\" turned into "/".
std::string ofWin32Path(const std::wstring& path);
// The errno value closest to a GetLastError() code (EIO when none is).
int ofWin32Errno(unsigned long error);
