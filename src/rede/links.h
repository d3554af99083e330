#pragma once
// The PC's links: adapters that are up with an IPv4 address and a gateway.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/endereco.h"
#include "base/erro.h"
#include "plataforma/adaptadores.h"
#include "plataforma/socket.h"
#include "plataforma/tcp.h"

namespace varsolin {

struct infoLink {
  std::string id;            // adapter name (GUID on Windows, interface name on Linux)
  std::uint64_t luid = 0;    // key of per-link state
  std::uint32_t indice = 0;  // IPv4 interface index, to tie sockets to the adapter
  Ipv4 ip = 0;
  std::string nome;  // display name, numbered when repeated
  std::string tipo;  // "cabo", "wifi" or "celular"
  std::uint32_t metrica = 0;
  bool operator==(const infoLink&) const = default;
};

// Rank of each kind, best first; read-only after start. A kind missing ranks 0.
inline const std::map<std::string, int, std::less<>> ordemTipo = {{"cabo", 0}, {"wifi", 1}, {"celular", 2}};
int rankTipo(std::string_view tipo);

struct Classificacao {
  std::string tipo;
  std::string nome;  // display name without a number
  bool operator==(const Classificacao&) const = default;
};

// Kind and display name of an adapter: interface type first, then its description.
Classificacao classificar(const RegistroAdaptador& a);

// The link's address: the first unicast entry that is IPv4 (plain or IPv4-mapped)
// and not link-local.
std::optional<Ipv4> enderecoDoLink(const std::vector<EnderecoUnicast>& unicast);

// The links among the adapters, sorted by kind and with repeated names numbered.
std::vector<infoLink> montarLinks(const std::vector<RegistroAdaptador>& adaptadores);

// The PC's links now. On error the list is empty.
Resultado<std::vector<infoLink>> listarLinks();

// The id of the link whose default route has the smallest route metric plus
// interface metric; empty when no default route belongs to a listed link. An
// interface whose metric cannot be read is left out.
std::string escolherEmUso(
    const std::vector<infoLink>& links, const std::vector<RotaIpv4>& rotas,
    const std::function<Resultado<std::uint32_t>(std::uint64_t luid)>& metricaInterface);

// The link that the OS uses for its default route; empty when none or on error.
std::string emUsoNoWindows(const std::vector<infoLink>& links);

// A UDP socket bound to the link's address (port 0) and tied to its adapter.
Resultado<SocketUdp> abrirSocket(const infoLink& link);

// A TCP dialer whose connections leave from the link's address through its adapter.
// No time-out is set; the caller sets `limite`.
DiscadorTcp dialerDaPlaca(const infoLink& link);

}  // namespace varsolin
