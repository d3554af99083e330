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

namespace varsolin {

namespace {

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

class Mensagem {
 public:
  Mensagem(std::uint16_t tipo, std::uint16_t flags, const rtmsg& rt) : b_(NLMSG_SPACE(sizeof(rtmsg))) {
    auto* h = reinterpret_cast<nlmsghdr*>(b_.data());
    h->nlmsg_type = tipo;
    h->nlmsg_flags = std::uint16_t(flags | NLM_F_REQUEST);
    std::memcpy(NLMSG_DATA(h), &rt, sizeof rt);
  }
  void atributo(std::uint16_t tipo, const void* dados, size_t n) {
    size_t inicio = b_.size();
    b_.resize(inicio + RTA_SPACE(n));
    auto* a = reinterpret_cast<rtattr*>(b_.data() + inicio);
    a->rta_type = tipo;
    a->rta_len = std::uint16_t(RTA_LENGTH(n));
    if (n) std::memcpy(RTA_DATA(a), dados, n);
  }
  void atributo32(std::uint16_t tipo, std::uint32_t v) { atributo(tipo, &v, sizeof v); }
  nlmsghdr* cabecalho() {
    auto* h = reinterpret_cast<nlmsghdr*>(b_.data());
    h->nlmsg_len = std::uint32_t(b_.size());
    return h;
  }

 private:
  std::vector<std::uint8_t> b_;
};

class Netlink {
 public:
  Netlink() : fd_(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {}
  ~Netlink() {
    if (fd_ >= 0) ::close(fd_);
  }
  Netlink(const Netlink&) = delete;
  Netlink& operator=(const Netlink&) = delete;

  // Sends one request and hands every answer message to cada; ends at the dump's end
  // or at the acknowledgement, whose error it returns.
  Resultado<> pedir(Mensagem& m, const std::function<void(const nlmsghdr*)>& cada = {}) {
    if (fd_ < 0) return falha(ultimoErroDoSistema());
    nlmsghdr* h = m.cabecalho();
    static std::atomic<std::uint32_t> sequencia{1};
    h->nlmsg_seq = sequencia++;
    sockaddr_nl nucleo{};
    nucleo.nl_family = AF_NETLINK;
    if (::sendto(fd_, h, h->nlmsg_len, 0, reinterpret_cast<sockaddr*>(&nucleo), sizeof nucleo) < 0)
      return falha(ultimoErroDoSistema());
    std::vector<std::uint8_t> b(65536);
    for (;;) {
      ssize_t n = ::recv(fd_, b.data(), b.size(), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return falha(ultimoErroDoSistema());
      auto resto = unsigned(n);
      for (auto* r = reinterpret_cast<nlmsghdr*>(b.data()); NLMSG_OK(r, resto); r = NLMSG_NEXT(r, resto)) {
        if (r->nlmsg_seq != h->nlmsg_seq) continue;
        if (r->nlmsg_type == NLMSG_DONE) return {};
        if (r->nlmsg_type == NLMSG_ERROR) {
          auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(r));
          if (e->error == 0) return {};
          return falha(erroDoSistema(-e->error));
        }
        if (cada) cada(r);
      }
    }
  }

 private:
  int fd_;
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
