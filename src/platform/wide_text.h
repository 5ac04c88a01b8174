// Windows only: UTF-8 text to the UTF-16 the system's wide functions take,
// and back. Text that is not valid becomes U+FFFD, as the system converts.
#pragma once

#include <windows.h>

#include <string>

inline std::wstring to_wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring wide(size_t(units > 0 ? units : 0), L'\0');
  if (units > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), &wide[0], units);
  return wide;
}

inline std::string from_wide(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  int bytes =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string text(size_t(bytes > 0 ? bytes : 0), '\0');
  if (bytes > 0) {
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), &text[0], bytes, nullptr,
                        nullptr);
  }
  return text;
}
