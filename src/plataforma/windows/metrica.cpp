// Interface metrics on Windows: the IP interface row, read, changed and written back.
#include "plataforma/metrica.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <netioapi.h>
// clang-format on

#include "plataforma/windows/utf16.h"

namespace varsolin {

namespace {

using FnInicializar = VOID(WINAPI*)(PMIB_IPINTERFACE_ROW);
using FnLinha = DWORD(WINAPI*)(PMIB_IPINTERFACE_ROW);

// Reached by name so that the program still starts where one of them is missing (wine).
struct Funcoes {
  // Any of these stays null when the DLL or the export is missing. Callers check before use and
  // report ERROR_PROC_NOT_FOUND.
  FnInicializar inicializar = nullptr;
  FnLinha ler = nullptr;
  FnLinha gravar = nullptr;
  Funcoes() {
    // An already loaded iphlpapi.dll is used first; otherwise it is loaded from System32 only.
    HMODULE m = ::GetModuleHandleW(L"iphlpapi.dll");
    if (!m) m = ::LoadLibraryExW(L"iphlpapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!m) return;
    inicializar = reinterpret_cast<FnInicializar>(
        reinterpret_cast<void*>(::GetProcAddress(m, "InitializeIpInterfaceEntry")));
    ler = reinterpret_cast<FnLinha>(reinterpret_cast<void*>(::GetProcAddress(m, "GetIpInterfaceEntry")));
    gravar = reinterpret_cast<FnLinha>(reinterpret_cast<void*>(::GetProcAddress(m, "SetIpInterfaceEntry")));
  }
};

const Funcoes& funcoes() {
  // This is a function-local static, so the lookup runs once, on first use, with thread-safe
  // initialisation.
  static const Funcoes f;
  return f;
}

Resultado<MIB_IPINTERFACE_ROW> lerLinha(std::uint64_t luid, Familia familia) {
  const auto& f = funcoes();
  if (!f.inicializar || !f.ler) return falha(erroDoSistema(ERROR_PROC_NOT_FOUND));
  MIB_IPINTERFACE_ROW linha;
  // InitializeIpInterfaceEntry fills in defaults first; the LUID and family then pick the row
  // GetIpInterfaceEntry reads.
  f.inicializar(&linha);
  linha.InterfaceLuid.Value = luid;
  linha.Family = familia == Familia::ipv4 ? AF_INET : AF_INET6;
  if (DWORD e = f.ler(&linha); e != NO_ERROR) return falha(erroDoSistema(int(e)));
  return linha;
}

}  // namespace

Resultado<MetricaInterface> lerMetrica(std::uint64_t luid, Familia familia) {
  auto linha = lerLinha(luid, familia);
  if (!linha) return falha(linha.error());
  // UseAutomaticMetric is a BOOLEAN, so it is compared with FALSE rather than cast.
  return MetricaInterface{linha->UseAutomaticMetric != FALSE, std::uint32_t(linha->Metric)};
}

Resultado<> gravarMetrica(std::uint64_t luid, Familia familia, MetricaInterface m) {
  // This is read, change, write: every field besides the metric goes back as it was read.
  auto linha = lerLinha(luid, familia);
  if (!linha) return falha(linha.error());
  // gravar is checked after the read, so an unreadable row is reported first.
  if (!funcoes().gravar) return falha(erroDoSistema(ERROR_PROC_NOT_FOUND));
  linha->UseAutomaticMetric = m.automatica ? TRUE : FALSE;
  linha->Metric = m.metrica;
  // A row as read is not always accepted back: SetIpInterfaceEntry wants an IPv4 row's
  // site prefix length at 0, and an IPv6 one within 128.
  if (familia == Familia::ipv4) linha->SitePrefixLength = 0;
  if (familia == Familia::ipv6 && linha->SitePrefixLength > 128) linha->SitePrefixLength = 128;
  if (DWORD e = funcoes().gravar(&*linha); e != NO_ERROR) return falha(erroDoSistema(int(e)));
  return {};
}

Resultado<std::vector<Adaptador>> listarAdaptadores() {
  constexpr ULONG TODAS = 0x100;  // GAA_FLAG_INCLUDE_ALL_INTERFACES: down adapters too
  // The buffer starts at 16 KiB. On ERROR_BUFFER_OVERFLOW, GetAdaptersAddresses stores the needed
  // size in tamanho, and the loop resizes and retries, for at most 3 calls.
  ULONG tamanho = 16 * 1024;
  std::vector<std::uint8_t> b;
  DWORD e = ERROR_BUFFER_OVERFLOW;
  for (int tentativa = 0; tentativa < 3 && e == ERROR_BUFFER_OVERFLOW; tentativa++) {
    b.resize(tamanho);
    e = ::GetAdaptersAddresses(AF_UNSPEC, TODAS, nullptr, reinterpret_cast<PIP_ADAPTER_ADDRESSES>(b.data()),
                               &tamanho);
  }
  // ERROR_NO_DATA gives an empty list, not an error.
  if (e == ERROR_NO_DATA) return std::vector<Adaptador>{};
  if (e != NO_ERROR) return falha(erroDoSistema(int(e)));
  std::vector<Adaptador> r;
  // The entries form a linked list inside b, followed through Next. A null AdapterName becomes an
  // empty string.
  for (auto* a = reinterpret_cast<PIP_ADAPTER_ADDRESSES>(b.data()); a; a = a->Next)
    r.push_back({a->AdapterName ? a->AdapterName : "", estreito(a->FriendlyName), a->Luid.Value});
  return r;
}

}  // namespace varsolin
