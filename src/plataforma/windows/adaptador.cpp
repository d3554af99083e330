#include "plataforma/adaptador.h"

// clang-format off
#include <winsock2.h>
#include <windows.h>

#include "plataforma/windows/utf16.h"
#include <iphlpapi.h>
// clang-format on

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/log.h"
#include "plataforma/processo.h"

namespace varsolin {

namespace {

// The device manager's calls, looked up at run time: some Windows layers (wine) lack them.
using LocateDevNodeW = DWORD(WINAPI*)(DWORD*, const wchar_t*, ULONG);
using UninstallDevNode = DWORD(WINAPI*)(DWORD, ULONG);
constexpr ULONG CM_LOCATE_DEVNODE_PHANTOM_ = 1;
constexpr DWORD CR_SUCCESS_ = 0;
constexpr DWORD CR_CALL_NOT_IMPLEMENTED_ = 0x34;

struct GerenciadorDispositivos {
  LocateDevNodeW localizar = nullptr;
  UninstallDevNode desinstalar = nullptr;
  GerenciadorDispositivos() {
    // From the system folder only: we run elevated, and the program's own folder or the
    // current one may hold a planted copy.
    if (HMODULE m = ::LoadLibraryExW(L"cfgmgr32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
      localizar = reinterpret_cast<LocateDevNodeW>(
          reinterpret_cast<void*>(::GetProcAddress(m, "CM_Locate_DevNodeW")));
      desinstalar = reinterpret_cast<UninstallDevNode>(
          reinterpret_cast<void*>(::GetProcAddress(m, "CM_Uninstall_DevNode")));
    }
  }
};

const GerenciadorDispositivos& gerenciador() {
  static const GerenciadorDispositivos g;
  return g;
}

// The device instance of the path, a registered but absent (phantom) device included.
std::optional<std::uint32_t> localizarDispositivo(std::string_view caminho) {
  if (caminho.find('\0') != std::string_view::npos || !gerenciador().localizar) return std::nullopt;
  std::wstring w = largo(caminho);
  DWORD instancia = 0;
  if (gerenciador().localizar(&instancia, w.c_str(), CM_LOCATE_DEVNODE_PHANTOM_) != CR_SUCCESS_)
    return std::nullopt;
  return instancia;
}

// pnputil by its full path: an elevated process must not run a pnputil.exe that lies in
// its own folder or the current one, which a bare name would find first.
std::filesystem::path pnputil() {
  wchar_t b[MAX_PATH];
  UINT n = ::GetSystemDirectoryW(b, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  return std::filesystem::path(std::wstring(b, n)) / L"pnputil.exe";
}

std::string aparar(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n\v\f") - b + 1);
}

}  // namespace

bool adaptadorLigado(std::string_view nome) {
  std::wstring procurado = largo(nome);
  ULONG tamanho = 16 * 1024;
  std::vector<unsigned char> b;
  ULONG r;
  do {
    b.resize(tamanho);
    r = ::GetAdaptersAddresses(AF_UNSPEC,
                               GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                               nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(b.data()), &tamanho);
  } while (r == ERROR_BUFFER_OVERFLOW);
  if (r != NO_ERROR) return false;
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(b.data()); a; a = a->Next)
    if (a->FriendlyName && procurado == a->FriendlyName) return a->OperStatus == IfOperStatusUp;
  return false;
}

void removerAdaptadorQueSobrou(std::string_view, std::string_view caminho) {
  if (!localizarDispositivo(caminho)) return;
  logf("removendo adaptador que sobrou: %s", caminho);
  if (auto programa = pnputil(); programa.empty()) {
    logf("pnputil: %v", ultimoErroDoSistema());
  } else {
    auto r = executar(programa, {"/remove-device", std::string(caminho)});
    if (r.erro) logf("pnputil: %v: %s", *r.erro, aparar(r.saida));
  }
  if (auto d = localizarDispositivo(caminho)) {
    DWORD cr = gerenciador().desinstalar ? gerenciador().desinstalar(*d, 0) : CR_CALL_NOT_IMPLEMENTED_;
    logf("CM_Uninstall_DevNode: %d", unsigned(cr));
  }
}

}  // namespace varsolin
