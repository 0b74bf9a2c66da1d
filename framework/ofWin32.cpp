/*
 * Converts strings between UTF-8 and UTF-16 and maps Windows error codes to errno values. Both
 * converters call the API twice, first to measure and then to fill a string of that size.
 */
#include "ofWin32.h"

#include <windows.h>

#include <cerrno>

std::wstring ofWin32Wide(const std::string& text) {
  // The API rejects a length of zero, so empty text is answered here.
  if (text.empty()) return std::wstring();
  // The explicit length means that no terminator is needed or counted, so `size` is exactly the
  // length of the result.
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], size);
  return wide;
}

std::string ofWin32Utf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                       nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &utf8[0], size, nullptr, nullptr);
  return utf8;
}

std::string ofWin32Path(const std::wstring& path) {
  std::string utf8 = ofWin32Utf8(path);
  // Replacing single bytes cannot damage a character: in UTF-8, bytes of multi-byte sequences are
  // all 0x80 or above, and "\" is 0x5C.
  for (char& c : utf8) {
    if (c == '\\') c = '/';
  }
  return utf8;
}

int ofWin32Errno(unsigned long error) {
  // Several codes share one errno value, so the mapping cannot be reversed: a file locked by
  // another process reads as EACCES, just like denied access.
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_PRIVILEGE_NOT_HELD:
      return EACCES;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    default:
      return EIO;
  }
}
