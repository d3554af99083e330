// The adapter list and IPv4 route table on Windows, from the IP helper.
#include "plataforma/adaptadores.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <netioapi.h>
// clang-format on

#include <algorithm>

#include "plataforma/windows/utf16.h"

namespace varsolin {

namespace {

// Keeps the raw sockaddr bytes and their length; the family stays at its default unless the
// sockaddr is IPv4 or IPv6, and a null pointer or non-positive length yields an entry with only
// tamanho set.
EnderecoUnicast entrada(const SOCKET_ADDRESS& a) {
  EnderecoUnicast e;
  e.tamanho = a.iSockaddrLength;
  if (!a.lpSockaddr || a.iSockaddrLength <= 0) return e;
  if (a.lpSockaddr->sa_family == AF_INET) e.familia = Familia::ipv4;
  if (a.lpSockaddr->sa_family == AF_INET6) e.familia = Familia::ipv6;
  auto* b = reinterpret_cast<const std::uint8_t*>(a.lpSockaddr);
  e.bytes.assign(b, b + a.iSockaddrLength);
  return e;
}

using FnTabela = DWORD(WINAPI*)(ADDRESS_FAMILY, PMIB_IPFORWARD_TABLE2*);
using FnLiberar = VOID(WINAPI*)(PVOID);

}  // namespace

Resultado<std::vector<RegistroAdaptador>> lerAdaptadores() {
  constexpr ULONG FLAGS = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER |
                          GAA_FLAG_INCLUDE_GATEWAYS;  // 0x8E
  ULONG tamanho = 15000;
  std::vector<std::uint8_t> buffer;
  ULONG r = ERROR_BUFFER_OVERFLOW;
  // On overflow GetAdaptersAddresses writes the size it needs into tamanho, so each retry grows
  // the buffer; after four tries a still-overflowing r falls through to the error return.
  for (int tentativa = 0; tentativa < 4 && r == ERROR_BUFFER_OVERFLOW; tentativa++) {
    buffer.resize(tamanho);
    r = ::GetAdaptersAddresses(AF_INET, FLAGS, nullptr,
                               reinterpret_cast<PIP_ADAPTER_ADDRESSES>(buffer.data()), &tamanho);
  }
  // No adapter with IPv4 gives an empty list, not a failure.
  if (r == ERROR_NO_DATA) return std::vector<RegistroAdaptador>{};
  if (r != NO_ERROR) return falha(erroDoSistema(int(r)));
  std::vector<RegistroAdaptador> lista;
  for (auto* a = reinterpret_cast<PIP_ADAPTER_ADDRESSES>(buffer.data()); a; a = a->Next) {
    RegistroAdaptador x;
    x.tipo = a->IfType;
    x.estado = std::uint32_t(a->OperStatus);
    x.temGateway = a->FirstGatewayAddress != nullptr;
    // Only IPv4 unicast addresses appear, since the query asked for AF_INET.
    for (auto* u = a->FirstUnicastAddress; u; u = u->Next) x.unicast.push_back(entrada(u->Address));
    x.descricao = estreito(a->Description);
    x.nomeAmigavel = estreito(a->FriendlyName);
    x.nome = a->AdapterName ? a->AdapterName : "";
    x.luid = a->Luid.Value;
    x.indice = a->IfIndex;
    x.metrica = a->Ipv4Metric;
    lista.push_back(std::move(x));
  }
  return lista;
}

Resultado<std::vector<RotaIpv4>> lerRotasIpv4() {
  // Reached by name so that the program still starts where they are missing (wine).
  HMODULE m = ::GetModuleHandleW(L"iphlpapi.dll");
  // A module found or loaded here is never freed, so the two function pointers stay valid.
  if (!m) m = ::LoadLibraryW(L"iphlpapi.dll");
  if (!m) return falha(ultimoErroDoSistema());
  auto tabela =
      reinterpret_cast<FnTabela>(reinterpret_cast<void*>(::GetProcAddress(m, "GetIpForwardTable2")));
  auto liberar = reinterpret_cast<FnLiberar>(reinterpret_cast<void*>(::GetProcAddress(m, "FreeMibTable")));
  if (!tabela || !liberar) return falha(erroDoSistema(ERROR_PROC_NOT_FOUND));
  PMIB_IPFORWARD_TABLE2 t = nullptr;
  if (DWORD e = tabela(AF_INET, &t); e != NO_ERROR) return falha(erroDoSistema(int(e)));
  std::vector<RotaIpv4> rotas;
  for (ULONG i = 0; i < t->NumEntries; i++) {
    const auto& l = t->Table[i];
    // Each route keeps the interface LUID, the destination prefix length and the route metric, in
    // RotaIpv4's field order.
    rotas.push_back({l.InterfaceLuid.Value, l.DestinationPrefix.PrefixLength, l.Metric});
  }
  // The rows are copied out before FreeMibTable releases the table.
  liberar(t);
  return rotas;
}

}  // namespace varsolin
