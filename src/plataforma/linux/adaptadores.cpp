// The adapter list on Linux: links, addresses and routes from netlink dumps, the
// interface type and description from sysfs. Interface name = adapter name, ifindex
// = LUID and index, the metric of the interface's default route = interface metric.
#include "plataforma/adaptadores.h"

#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string_view>

#include "plataforma/linux/netlink.h"
#include "plataforma/linux/tipo_adaptador.h"

namespace varsolin {

namespace {

namespace fs = std::filesystem;

// Sends one dump request and hands every answer message to f.
template <class Cabecalho>
Resultado<void> despejar(std::uint16_t tipo, const Cabecalho& c,
                         const std::function<void(const nlmsghdr*)>& f) {
  // A new Netlink per dump. The request is only the fixed header c, flagged NLM_F_DUMP, so the
  // kernel answers with every object of that kind.
  linux_::Netlink nl;
  linux_::Mensagem m(tipo, NLM_F_DUMP, c);
  return nl.pedir(m, f);
}

// The attributes that follow a fixed header, by type (the last one of each type wins).
std::map<int, const rtattr*> atributos(const rtattr* a, int tamanho) {
  std::map<int, const rtattr*> m;
  // NLA_TYPE_MASK strips the nested and byte-order flag bits, so a nested attribute is still found
  // under its plain type. RTA_OK stops at the first attribute that would overrun tamanho.
  for (; RTA_OK(a, tamanho); a = RTA_NEXT(a, tamanho)) m[a->rta_type & NLA_TYPE_MASK] = a;
  return m;
}

template <class Cabecalho>
std::map<int, const rtattr*> atributosDe(const nlmsghdr* h, const Cabecalho* c) {
  // Attributes start after the fixed header, rounded up to netlink alignment. The length left is
  // the message length minus that aligned header; a truncated message makes it negative and yields
  // no attributes.
  auto* primeiro = reinterpret_cast<const rtattr*>(reinterpret_cast<const char*>(c) + NLMSG_ALIGN(sizeof *c));
  return atributos(primeiro, int(h->nlmsg_len) - int(NLMSG_LENGTH(sizeof *c)));
}

std::optional<std::uint32_t> u32(const std::map<int, const rtattr*>& m, int tipo) {
  auto i = m.find(tipo);
  // A payload shorter than four bytes counts as absent. memcpy avoids an unaligned read, and the
  // value keeps the byte order the kernel sent.
  if (i == m.end() || RTA_PAYLOAD(i->second) < 4) return std::nullopt;
  std::uint32_t v;
  std::memcpy(&v, RTA_DATA(i->second), 4);
  return v;
}

std::string texto(const std::map<int, const rtattr*>& m, int tipo) {
  auto i = m.find(tipo);
  if (i == m.end()) return "";
  auto* d = static_cast<const char*>(RTA_DATA(i->second));
  // strnlen drops the terminating NUL, and stops at the payload's end when the string has none.
  return std::string(d, strnlen(d, RTA_PAYLOAD(i->second)));
}

// One link as read from RTM_NEWLINK: index, name, driver kind, ARPHRD_* hardware type, IFF_* flags
// and operational state.
struct Interface {
  std::uint32_t indice = 0;
  std::string nome;
  std::string tipoDriver;  // IFLA_INFO_KIND: "veth", "tun", "wireguard"...
  unsigned short arphrd = 0;
  unsigned flags = 0;
  std::uint8_t estado = IF_OPER_UNKNOWN;
};

Resultado<std::vector<Interface>> lerInterfaces() {
  std::vector<Interface> r;
  ifinfomsg c{};
  c.ifi_family = AF_UNSPEC;
  // Only RTM_NEWLINK messages describe links; anything else in the dump is skipped.
  auto ok = despejar(RTM_GETLINK, c, [&](const nlmsghdr* h) {
    if (h->nlmsg_type != RTM_NEWLINK) return;
    auto* i = static_cast<const ifinfomsg*>(NLMSG_DATA(h));
    auto m = atributosDe(h, i);
    // The kind starts empty and the state unknown, until the attributes below supply them.
    Interface x{
        std::uint32_t(i->ifi_index), texto(m, IFLA_IFNAME), "", i->ifi_type, i->ifi_flags, IF_OPER_UNKNOWN};
    // IFLA_OPERSTATE is a single byte. Without it the state stays unknown, and estadoDe falls back
    // to the flags.
    if (auto e = m.find(IFLA_OPERSTATE); e != m.end() && RTA_PAYLOAD(e->second) >= 1)
      x.estado = *static_cast<const std::uint8_t*>(RTA_DATA(e->second));
    // IFLA_LINKINFO is nested: its payload is itself an attribute list, and IFLA_INFO_KIND inside
    // it names the driver kind.
    if (auto li = m.find(IFLA_LINKINFO); li != m.end())
      x.tipoDriver =
          texto(atributos(static_cast<const rtattr*>(RTA_DATA(li->second)), int(RTA_PAYLOAD(li->second))),
                IFLA_INFO_KIND);
    r.push_back(std::move(x));
  });
  if (!ok) return falha(ok.error());
  return r;
}

// IPv4 addresses per interface index, in the kernel's order (primary first).
Resultado<std::map<std::uint32_t, std::vector<std::uint32_t>>> lerEnderecos() {
  std::map<std::uint32_t, std::vector<std::uint32_t>> r;
  ifaddrmsg c{};
  c.ifa_family = AF_INET;
  auto ok = despejar(RTM_GETADDR, c, [&](const nlmsghdr* h) {
    if (h->nlmsg_type != RTM_NEWADDR) return;
    auto* a = static_cast<const ifaddrmsg*>(NLMSG_DATA(h));
    if (a->ifa_family != AF_INET) return;
    auto m = atributosDe(h, a);
    // IFA_LOCAL is the interface's own address. On point-to-point links IFA_ADDRESS is the peer's,
    // so it is only the fallback.
    auto ip = u32(m, IFA_LOCAL);
    if (!ip) ip = u32(m, IFA_ADDRESS);
    if (ip) r[a->ifa_index].push_back(*ip);  // network order, as in sin_addr
  });
  if (!ok) return falha(ok.error());
  return r;
}

Resultado<std::vector<RotaIpv4>> rotasPrincipais() {
  std::vector<RotaIpv4> r;
  rtmsg c{};
  c.rtm_family = AF_INET;
  auto ok = despejar(RTM_GETROUTE, c, [&](const nlmsghdr* h) {
    if (h->nlmsg_type != RTM_NEWROUTE) return;
    auto* rt = static_cast<const rtmsg*>(NLMSG_DATA(h));
    auto m = atributosDe(h, rt);
    // RTA_TABLE holds the full 32-bit table id. The one-byte rtm_table is used only when that
    // attribute is absent.
    std::uint32_t tabela = u32(m, RTA_TABLE).value_or(rt->rtm_table);
    // Keeps only unicast routes of the main table; local, broadcast and other tables' routes are
    // dropped.
    if (rt->rtm_family != AF_INET || tabela != RT_TABLE_MAIN || rt->rtm_type != RTN_UNICAST) return;
    // A route without a priority counts as metric 0.
    std::uint32_t metrica = u32(m, RTA_PRIORITY).value_or(0);
    // A single-hop route names its interface in RTA_OIF. Each entry pairs an interface index with
    // the route's prefix length and metric.
    if (auto oif = u32(m, RTA_OIF)) r.push_back({*oif, rt->rtm_dst_len, metrica});
    // A multipath route leaves through each of its next hops.
    if (auto mp = m.find(RTA_MULTIPATH); mp != m.end()) {
      auto* nh = static_cast<const rtnexthop*>(RTA_DATA(mp->second));
      int resto = int(RTA_PAYLOAD(mp->second));
      // Each step checks that a whole rtnexthop remains and that its declared length fits in what
      // is left. A malformed list therefore ends the walk instead of reading past the attribute.
      while (resto >= int(sizeof(rtnexthop)) && nh->rtnh_len >= sizeof(rtnexthop) && nh->rtnh_len <= resto) {
        r.push_back({std::uint32_t(nh->rtnh_ifindex), rt->rtm_dst_len, metrica});
        // rtnh_len includes the hop's own attributes, so advancing by its aligned length skips
        // over them.
        resto -= RTNH_ALIGN(nh->rtnh_len);
        nh = RTNH_NEXT(nh);
      }
    }
  });
  if (!ok) return falha(ok.error());
  return r;
}

// Smallest default-route metric per interface; an interface with a default route
// has a gateway.
std::map<std::uint64_t, std::uint32_t> metricasPadrao(const std::vector<RotaIpv4>& rotas) {
  std::map<std::uint64_t, std::uint32_t> m;
  for (auto& r : rotas) {
    // Only routes with prefix length 0 are default routes. Example: eth0 routes with metrics 600
    // and 100 give eth0 → 100.
    if (r.prefixo != 0) continue;
    auto [i, novo] = m.try_emplace(r.luid, r.metrica);
    if (!novo) i->second = std::min(i->second, r.metrica);
  }
  return m;
}

// Returns the first line of a sysfs file with trailing spaces and line ends dropped. A file that
// cannot be opened gives an empty text.
std::string lerLinha(const fs::path& p) {
  std::ifstream f(p);
  std::string s;
  std::getline(f, s);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

bool existe(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// For mobile broadband modems, the device's uevent lists DEVTYPE=wwan.
bool ehWwan(const fs::path& pasta) {
  std::ifstream f(pasta / "uevent");
  for (std::string l; std::getline(f, l);)
    if (l == "DEVTYPE=wwan") return true;
  return false;
}

// Decides first by hardware type, then by driver kind. The kind catches tunnels whose hardware
// type is not in the list, such as gretap, which reports an Ethernet type.
bool ehTunel(const linux_::FatosTipo& f) {
  switch (f.arphrd) {
    case ARPHRD_NONE:
    case ARPHRD_TUNNEL:
    case ARPHRD_TUNNEL6:
    case ARPHRD_IPGRE:
    case ARPHRD_SIT:
    case ARPHRD_IP6GRE:
      return true;
    default:
      break;
  }
  static constexpr std::string_view TUNEIS[] = {"tun", "wireguard", "ipip",   "gre",    "gretap",   "sit",
                                                "vti", "vti6",      "ip6tnl", "ip6gre", "ip6gretap"};
  return std::find(std::begin(TUNEIS), std::end(TUNEIS), f.tipoDriver) != std::end(TUNEIS);
}

std::uint32_t tipoDe(const Interface& i, const fs::path& pasta) {
  // A link is wireless when either the wireless or the phy80211 entry exists in its sysfs folder.
  return linux_::tipoDoAdaptador({i.arphrd, i.flags, i.tipoDriver,
                                  existe(pasta / "wireless") || existe(pasta / "phy80211"), ehWwan(pasta)});
}

// Describes the adapter the way its driver presents it, so that tethered phones read
// as they do on Windows, followed by the USB product when there is one.
std::string descricaoDe(const Interface& i, const fs::path& pasta) {
  static const std::map<std::string, std::string, std::less<>> DRIVERS = {
      {"rndis_host", "Remote NDIS based Internet Sharing Device"},
      {"cdc_ncm", "USB NCM"},
      {"ipheth", "Apple Mobile Device Ethernet"},
  };
  std::error_code ec;
  // The device/driver symlink's last component is the kernel driver's name. A virtual link has no
  // device, so the error leaves the name empty and the link kind is used instead.
  std::string driver = fs::read_symlink(pasta / "device" / "driver", ec).filename().string();
  std::string d = driver.empty() ? i.tipoDriver : driver;
  if (auto x = DRIVERS.find(driver); x != DRIVERS.end()) d = x->second;
  // device/../product is the parent USB device's product string; without one nothing is added.
  // Example: rndis_host with product "Phone" gives "Remote NDIS based Internet Sharing Device
  // (Phone)".
  std::string produto = lerLinha(pasta / "device" / ".." / "product");
  if (!produto.empty()) d = d.empty() ? produto : d + " (" + produto + ")";
  return d;
}

// Maps the kernel's operational state onto the adapter record's numbering, where OPERACIONAL_ATIVO
// means up.
std::uint32_t estadoDe(const Interface& i) {
  switch (i.estado) {
    case IF_OPER_UP:
      return OPERACIONAL_ATIVO;
    case IF_OPER_UNKNOWN:  // drivers that never report a state (tun, loopback)
      // Falls back to the flags: administratively up with carrier present counts as active.
      return (i.flags & IFF_UP) && (i.flags & IFF_RUNNING) ? OPERACIONAL_ATIVO : 4;
    case IF_OPER_DOWN:
      return 2;
    case IF_OPER_TESTING:
      return 3;
    case IF_OPER_DORMANT:
      return 5;
    case IF_OPER_NOTPRESENT:
      return 6;
    default:  // IF_OPER_LOWERLAYERDOWN
      return 7;
  }
}

// Keeps the address as the raw bytes of a sockaddr_in, along with its length. redeOrdem is already
// in network order, so it is stored without conversion.
EnderecoUnicast sockaddrIpv4(std::uint32_t redeOrdem) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = redeOrdem;
  auto* b = reinterpret_cast<const std::uint8_t*>(&a);
  return {Familia::ipv4, int(sizeof a), std::vector<std::uint8_t>(b, b + sizeof a)};
}

}  // namespace

// A raw-IP mobile modem has no hardware address type, like a tunnel: its wwan device
// type decides first.
std::uint32_t linux_::tipoDoAdaptador(const linux_::FatosTipo& f) {
  // Loopback is tested first, by hardware type or flag. Wireless is tested only after the tunnel
  // test, and anything left over is Ethernet.
  if (f.arphrd == ARPHRD_LOOPBACK || (f.flags & IFF_LOOPBACK)) return TIPO_LOOPBACK;
  if (f.wwan) return TIPO_WWAN;
  if (ehTunel(f)) return TIPO_TUNEL;
  if (f.semFio) return TIPO_WIFI;
  return TIPO_ETHERNET;
}

// All three dumps must succeed, or the first failure is returned and no list is built. The sysfs
// lookups cannot fail; they only leave fields empty.
Resultado<std::vector<RegistroAdaptador>> lerAdaptadores() {
  auto interfaces = lerInterfaces();
  if (!interfaces) return falha(interfaces.error());
  auto enderecos = lerEnderecos();
  if (!enderecos) return falha(enderecos.error());
  auto rotas = rotasPrincipais();
  if (!rotas) return falha(rotas.error());
  auto metricas = metricasPadrao(*rotas);
  std::vector<RegistroAdaptador> r;
  for (auto& i : *interfaces) {
    // Each interface's sysfs folder is named after the interface.
    fs::path pasta = fs::path("/sys/class/net") / i.nome;
    RegistroAdaptador a;
    a.tipo = tipoDe(i, pasta);
    a.estado = estadoDe(i);
    // An interface without a default route gets temGateway false and metric 0.
    auto m = metricas.find(i.indice);
    a.temGateway = m != metricas.end();
    a.metrica = a.temGateway ? m->second : 0;
    // Addresses keep the kernel's order, so the primary one comes first.
    if (auto e = enderecos->find(i.indice); e != enderecos->end())
      for (auto ip : e->second) a.unicast.push_back(sockaddrIpv4(ip));
    a.descricao = descricaoDe(i, pasta);
    a.nomeAmigavel = i.nome;
    a.nome = i.nome;
    // The ifindex fills both luid and indice, just as the interface name fills both name fields.
    a.luid = i.indice;
    a.indice = i.indice;
    r.push_back(std::move(a));
  }
  return r;
}

// Returns the same main-table unicast routes that lerAdaptadores reads metrics from.
Resultado<std::vector<RotaIpv4>> lerRotasIpv4() { return rotasPrincipais(); }

}  // namespace varsolin
