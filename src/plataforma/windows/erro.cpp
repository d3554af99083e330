#include "base/erro.h"

#include <windows.h>

#include <cwctype>

#include "plataforma/windows/utf16.h"

namespace varsolin {

bool Erro::naoExiste() const { return codigo == ERROR_FILE_NOT_FOUND || codigo == ERROR_PATH_NOT_FOUND; }

Erro erroDoSistema(int codigo) {
  wchar_t* b = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      DWORD(codigo), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&b), 0, nullptr);
  std::wstring t = n ? std::wstring(b, n) : L"";
  if (b) LocalFree(b);
  // System texts end in ".\r\n"; log texts are lower-case phrases without one.
  while (!t.empty() && (t.back() == L'\n' || t.back() == L'\r' || t.back() == L' ' || t.back() == L'.'))
    t.pop_back();
  if (t.empty()) return Erro{"error " + std::to_string(codigo), codigo};
  t[0] = wchar_t(std::towlower(t[0]));
  return Erro{estreito(t), codigo};
}

// WSAGetLastError() reads the same per-thread value, so sockets use this too.
Erro ultimoErroDoSistema() { return erroDoSistema(int(GetLastError())); }

}  // namespace varsolin
