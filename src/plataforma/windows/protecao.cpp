// DPAPI under the current Windows user, never with a prompt.
// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include "plataforma/protecao.h"

namespace varsolin {

namespace {
// One routine serves both directions, chosen by proteger, with no description, extra entropy or
// prompt structure.
Resultado<std::vector<std::uint8_t>> dpapiWindows(std::span<const std::uint8_t> entrada, bool proteger) {
  // const_cast is needed only because DATA_BLOB has no const form.
  DATA_BLOB in{DWORD(entrada.size()), const_cast<BYTE*>(entrada.data())};
  DATA_BLOB out{};
  BOOL ok =
      proteger ? CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)
               : CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out);
  if (!ok) return falha(ultimoErroDoSistema());
  std::vector<std::uint8_t> r(out.pbData, out.pbData + out.cbData);
  // The output is copied, then zeroed and freed, so an unprotected plaintext does not linger in
  // freed system memory.
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return r;
}
}  // namespace

// The result can be read back only by desprotegerDados under the same Windows user.
Resultado<std::vector<std::uint8_t>> protegerDados(std::span<const std::uint8_t> claro) {
  return dpapiWindows(claro, true);
}

// This fails with the system error when the blob was not protected for this user.
Resultado<std::vector<std::uint8_t>> desprotegerDados(std::span<const std::uint8_t> blob) {
  return dpapiWindows(blob, false);
}

}  // namespace varsolin
