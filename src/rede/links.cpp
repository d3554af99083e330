/*
 * Turns the adapter records read from the platform into the list of links: adapters that are up,
 * have a gateway and are not loopback, virtual, tunnel or the program's own adapter, each given
 * its first usable IPv4 address, a kind and a display name. montarLinks filters, sorts by kind
 * rank and numbers repeated names, in that order. escolherEmUso finds which listed link holds the
 * cheapest default route, and emUsoNoWindows feeds it the system's route table and interface
 * metrics. abrirSocket and dialerDaPlaca tie sockets to a link's address and interface index.
 */
#include "rede/links.h"

#include <algorithm>
#include <array>
#include <limits>

#include "base/texto.h"
#include "plataforma/adaptador.h"

namespace varsolin {

namespace {

// Big-endian: the first byte becomes the top octet, so bytes 10, 0, 0, 1 give 0x0A000001.
Ipv4 ipDeBytes(const std::uint8_t* b) { return Ipv4(b[0]) << 24 | Ipv4(b[1]) << 16 | Ipv4(b[2]) << 8 | b[3]; }

bool linkLocal(Ipv4 ip) { return (ip >> 16) == 0xA9FE; }  // 169.254.0.0/16

std::optional<Ipv4> ipv4DaEntrada(const EnderecoUnicast& e) {
  constexpr int SOCKADDR_IN = 16, SOCKADDR_IN6 = 28;
  // tamanho is the sockaddr length; an entry shorter than a plain IPv4 sockaddr, or an IPv4 entry
  // whose bytes end before the address at offset 4, yields nothing.
  if (e.tamanho < SOCKADDR_IN) return std::nullopt;
  if (e.familia == Familia::ipv4) {
    if (e.bytes.size() < 8) return std::nullopt;
    return ipDeBytes(&e.bytes[4]);  // sin_addr
  }
  if (e.familia != Familia::ipv6 || e.tamanho < SOCKADDR_IN6 || e.bytes.size() < 24) return std::nullopt;
  // sin6_addr at offset 8; ::ffff:a.b.c.d carries an IPv4 address.
  static constexpr std::array<std::uint8_t, 12> MAPEADO = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  // Only an IPv4-mapped IPv6 address yields a value; any other IPv6 entry gives nullopt, so
  // enderecoDoLink moves on to the next entry.
  if (!std::equal(MAPEADO.begin(), MAPEADO.end(), e.bytes.begin() + 8)) return std::nullopt;
  return ipDeBytes(&e.bytes[20]);
}

bool ignorado(const RegistroAdaptador& a) {
  // Static, so the adapter's own name is lowercased once; the friendly name is compared in
  // lowercase too.
  static const std::string proprio = minusculas(NOME_ADAPTADOR);
  return a.estado != OPERACIONAL_ATIVO || !a.temGateway || a.tipo == TIPO_LOOPBACK ||
         a.tipo == TIPO_VIRTUAL || a.tipo == TIPO_TUNEL || minusculas(a.nomeAmigavel) == proprio;
}

}  // namespace

int rankTipo(std::string_view tipo) {
  auto i = ordemTipo.find(tipo);
  return i == ordemTipo.end() ? 0 : i->second;
}

Classificacao classificar(const RegistroAdaptador& a) {
  if (a.tipo == TIPO_WIFI) return {"wifi", "Wi-Fi"};
  if (a.tipo == TIPO_WWAN || a.tipo == TIPO_WWAN_CDMA) return {"celular", "Modem 4G/5G"};
  // Reached only when the interface type is neither Wi-Fi nor WWAN: any of these substrings in the
  // description marks a phone tethered over USB, and everything else counts as cable.
  static constexpr std::string_view TELEFONES[] = {"remote ndis",  "rndis",     "android", "iphone",
                                                   "apple mobile", "tethering", "usb ncm"};
  auto d = minusculas(a.descricao);
  for (auto t : TELEFONES)
    if (d.find(t) != std::string::npos) return {"celular", "Celular (USB)"};
  return {"cabo", "Cabo de rede"};
}

std::optional<Ipv4> enderecoDoLink(const std::vector<EnderecoUnicast>& unicast) {
  for (auto& e : unicast)
    if (auto ip = ipv4DaEntrada(e); ip && !linkLocal(*ip)) return ip;
  return std::nullopt;
}

std::vector<infoLink> montarLinks(const std::vector<RegistroAdaptador>& adaptadores) {
  std::vector<infoLink> links;
  for (auto& a : adaptadores) {
    if (ignorado(a)) continue;
    auto ip = enderecoDoLink(a.unicast);
    if (!ip) continue;
    auto c = classificar(a);
    links.push_back({a.nome, a.luid, a.indice, *ip, c.nome, c.tipo, a.metrica});
  }
  // Stable, so adapters of one kind keep the system's order; a kind missing from ordemTipo ranks
  // 0, level with cabo.
  std::stable_sort(links.begin(), links.end(),
                   [](const infoLink& x, const infoLink& y) { return rankTipo(x.tipo) < rankTipo(y.tipo); });
  std::map<std::string, int> vistos;
  for (auto& l : links) {
    // Numbered after sorting, so numbers follow rank order: three "Wi-Fi" links become "Wi-Fi",
    // "Wi-Fi 2" and "Wi-Fi 3".
    int n = ++vistos[l.nome];  // counted by the name before numbering
    if (n >= 2) l.nome = formatar("%s %d", l.nome, n);
  }
  return links;
}

Resultado<std::vector<infoLink>> listarLinks() {
  auto adaptadores = lerAdaptadores();
  if (!adaptadores) return falha(adaptadores.error());
  return montarLinks(*adaptadores);
}

std::string escolherEmUso(
    const std::vector<infoLink>& links, const std::vector<RotaIpv4>& rotas,
    const std::function<Resultado<std::uint32_t>(std::uint64_t luid)>& metricaInterface) {
  std::uint32_t melhor = std::numeric_limits<std::uint32_t>::max();
  std::string escolhido;
  for (auto& r : rotas) {
    // Only default routes (prefix length 0) take part.
    if (r.prefixo != 0) continue;
    for (auto& l : links) {
      if (l.luid != r.luid) continue;
      auto m = metricaInterface(l.luid);
      if (!m) continue;
      std::uint32_t soma = r.metrica + *m;  // unsigned sum, as the OS adds them
      // Strictly smaller, so on equal sums the route met first in the table wins.
      if (soma < melhor) {
        melhor = soma;
        escolhido = l.id;
      }
    }
  }
  return escolhido;
}

std::string emUsoNoWindows(const std::vector<infoLink>& links) {
  auto rotas = lerRotasIpv4();
  // A failed route read gives the same empty id as having no default route.
  if (!rotas) return "";
  return escolherEmUso(links, *rotas, [](std::uint64_t luid) -> Resultado<std::uint32_t> {
    auto m = lerMetrica(luid, Familia::ipv4);
    if (!m) return falha(m.error());
    return m->metrica;
  });
}

Resultado<SocketUdp> abrirSocket(const infoLink& link) { return SocketUdp::abrir(link.ip, 0, link.indice); }

DiscadorTcp dialerDaPlaca(const infoLink& link) { return DiscadorTcp{link.ip, link.indice, {}}; }

}  // namespace varsolin
