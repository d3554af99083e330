// Interface metrics on Linux: the metric is the priority of the interface's default
// routes in the main table, IPv4 and IPv6. Routes that we set carry a protocol number
// of our own, so that any other route counts as the network's automatic choice.
#include "plataforma/metrica.h"

#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>

#include "plataforma/linux/netlink.h"

namespace varsolin {

namespace {

using linux_::Mensagem;
using linux_::Netlink;

constexpr unsigned char PROTOCOLO_NOSSO = 86;

struct Rota {
  unsigned char protocolo = 0;
  unsigned char escopo = RT_SCOPE_UNIVERSE;
  unsigned char tipo = RTN_UNICAST;
  std::uint32_t prioridade = 0;
  std::uint32_t interface = 0;
  std::vector<std::uint8_t> gateway;   // empty when the route has none
  std::vector<std::uint8_t> origem;    // preferred source, when set
  std::vector<std::uint8_t> metricas;  // nested RTAX_* block, kept as it came
  std::optional<std::uint8_t> preferencia;
};

int familiaDe(Familia f) { return f == Familia::ipv4 ? AF_INET : AF_INET6; }

Resultado<std::vector<Rota>> rotasPadrao(Netlink& nl, std::uint32_t interface, Familia familia) {
  rtmsg pedido{};
  pedido.rtm_family = std::uint8_t(familiaDe(familia));
  Mensagem m(RTM_GETROUTE, NLM_F_DUMP, pedido);
  std::vector<Rota> rotas;
  auto r = nl.pedir(m, [&](const nlmsghdr* h) {
    if (h->nlmsg_type != RTM_NEWROUTE) return;
    auto* rt = static_cast<const rtmsg*>(NLMSG_DATA(h));
    if (rt->rtm_dst_len != 0 || rt->rtm_type != RTN_UNICAST) return;
    Rota rota;
    rota.protocolo = rt->rtm_protocol;
    rota.escopo = rt->rtm_scope;
    rota.tipo = rt->rtm_type;
    std::uint32_t tabela = rt->rtm_table;
    int resto = int(RTM_PAYLOAD(h));
    for (auto* a = RTM_RTA(rt); RTA_OK(a, resto); a = RTA_NEXT(a, resto)) {
      auto* d = static_cast<const std::uint8_t*>(RTA_DATA(a));
      size_t n = RTA_PAYLOAD(a);
      auto u32 = [&] {
        std::uint32_t v = 0;
        std::memcpy(&v, d, std::min(n, sizeof v));
        return v;
      };
      switch (a->rta_type) {
        case RTA_TABLE:
          tabela = u32();
          break;
        case RTA_PRIORITY:
          rota.prioridade = u32();
          break;
        case RTA_OIF:
          rota.interface = u32();
          break;
        case RTA_GATEWAY:
          rota.gateway.assign(d, d + n);
          break;
        case RTA_PREFSRC:
          rota.origem.assign(d, d + n);
          break;
        case RTA_METRICS:
          rota.metricas.assign(d, d + n);
          break;
        case RTA_PREF:
          if (n >= 1) rota.preferencia = d[0];
          break;
        default:
          break;
      }
    }
    if (tabela == RT_TABLE_MAIN && rota.interface == interface) rotas.push_back(std::move(rota));
  });
  if (!r) return falha(r.error());
  return rotas;
}

Resultado<> enviarRota(Netlink& nl, std::uint16_t tipo, std::uint16_t flags, Familia familia, const Rota& r,
                       bool completa) {
  rtmsg rt{};
  rt.rtm_family = std::uint8_t(familiaDe(familia));
  rt.rtm_table = RT_TABLE_MAIN;
  rt.rtm_protocol = r.protocolo;
  rt.rtm_scope = completa ? r.escopo : std::uint8_t(RT_SCOPE_NOWHERE);  // a deletion matches any scope
  rt.rtm_type = r.tipo;
  Mensagem m(tipo, std::uint16_t(flags | NLM_F_ACK), rt);
  m.atributo32(RTA_PRIORITY, r.prioridade);
  m.atributo32(RTA_OIF, r.interface);
  if (!r.gateway.empty()) m.atributo(RTA_GATEWAY, r.gateway.data(), r.gateway.size());
  if (completa) {
    if (!r.origem.empty()) m.atributo(RTA_PREFSRC, r.origem.data(), r.origem.size());
    if (!r.metricas.empty()) m.atributo(RTA_METRICS, r.metricas.data(), r.metricas.size());
    if (r.preferencia) m.atributo(RTA_PREF, &*r.preferencia, 1);
  }
  return nl.pedir(m);
}

}  // namespace

Resultado<MetricaInterface> lerMetrica(std::uint64_t luid, Familia familia) {
  Netlink nl;
  auto rotas = rotasPadrao(nl, std::uint32_t(luid), familia);
  if (!rotas) return falha(rotas.error());
  if (rotas->empty()) return falha("sem rota padrao", ENOENT);
  // One route of the network's own makes the whole interface automatic again.
  for (const auto& r : *rotas)
    if (r.protocolo != PROTOCOLO_NOSSO) return MetricaInterface{true, r.prioridade};
  return MetricaInterface{false, rotas->front().prioridade};
}

Resultado<> gravarMetrica(std::uint64_t luid, Familia familia, MetricaInterface m) {
  Netlink nl;
  auto rotas = rotasPadrao(nl, std::uint32_t(luid), familia);
  if (!rotas) return falha(rotas.error());
  if (rotas->empty()) return falha("sem rota padrao", ENOENT);
  for (const auto& antiga : *rotas) {
    bool nossa = antiga.protocolo == PROTOCOLO_NOSSO;
    if (antiga.prioridade == m.metrica && nossa != m.automatica) continue;
    Rota nova = antiga;
    nova.prioridade = m.metrica;
    nova.protocolo = m.automatica ? std::uint8_t(RTPROT_BOOT) : PROTOCOLO_NOSSO;
    auto criar = [&]() -> Resultado<> {
      auto r = enviarRota(nl, RTM_NEWROUTE, NLM_F_CREATE, familia, nova, true);
      if (!r && r.error().codigo == EEXIST) return {};
      return r;
    };
    auto apagar = [&] { return enviarRota(nl, RTM_DELROUTE, 0, familia, antiga, false); };
    // At a new metric the new route comes first, so the interface never lacks one;
    // at the same metric the kernel would see a duplicate, so the old one goes first.
    if (antiga.prioridade != m.metrica) {
      if (auto r = criar(); !r) return r;
      if (auto r = apagar(); !r) return r;
    } else {
      if (auto r = apagar(); !r) return r;
      if (auto r = criar(); !r) return r;
    }
  }
  return {};
}

Resultado<std::vector<Adaptador>> listarAdaptadores() {
  struct if_nameindex* lista = ::if_nameindex();
  if (!lista) return falha(ultimoErroDoSistema());
  std::vector<Adaptador> r;
  for (auto* i = lista; i->if_index != 0; i++)
    r.push_back({i->if_name, i->if_name, std::uint64_t(i->if_index)});
  ::if_freenameindex(lista);
  return r;
}

}  // namespace varsolin
