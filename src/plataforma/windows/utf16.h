#pragma once
// Our texts are UTF-8; Windows' wide APIs take UTF-16.
#include <windows.h>

#include <string>
#include <string_view>

namespace varsolin {

inline std::wstring largo(std::string_view s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring r(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), r.data(), n);
  return r;
}

inline std::string estreito(std::wstring_view s) {
  if (s.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0, nullptr, nullptr);
  std::string r(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s.data(), int(s.size()), r.data(), n, nullptr, nullptr);
  return r;
}

// For the system's optional strings: a null pointer is an empty text.
inline std::string estreito(const wchar_t* s) { return s ? estreito(std::wstring_view(s)) : std::string(); }

}  // namespace varsolin
