#include "plataforma/adaptador.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/log.h"

namespace varsolin {

bool adaptadorLigado(std::string_view nome) {
  if (nome.empty() || nome.size() >= IFNAMSIZ) return false;
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq r{};
  std::memcpy(r.ifr_name, nome.data(), nome.size());
  bool ok = ::ioctl(fd, SIOCGIFFLAGS, &r) == 0;
  ::close(fd);
  // Administratively up, and operationally up: a TUN link has carrier only while its
  // engine holds it open.
  return ok && (r.ifr_flags & IFF_UP) && (r.ifr_flags & IFF_RUNNING);
}

namespace {

// RTM_DELLINK for one interface index; the kernel's answer as an error value.
Resultado<> apagarLink(unsigned indice) {
  int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return falha(ultimoErroDoSistema());
  struct {
    nlmsghdr h;
    ifinfomsg i;
  } pedido{};
  pedido.h.nlmsg_len = sizeof pedido;
  pedido.h.nlmsg_type = RTM_DELLINK;
  pedido.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
  pedido.h.nlmsg_seq = 1;
  pedido.i.ifi_family = AF_UNSPEC;
  pedido.i.ifi_index = int(indice);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  Resultado<> r;
  if (::sendto(fd, &pedido, sizeof pedido, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
    r = falha(ultimoErroDoSistema());
  } else {
    alignas(nlmsghdr) char b[4096];
    ssize_t n;
    while ((n = ::recv(fd, b, sizeof b, 0)) < 0 && errno == EINTR) {
    }
    auto* h = reinterpret_cast<nlmsghdr*>(b);
    if (n < 0) {
      r = falha(ultimoErroDoSistema());
    } else if (!NLMSG_OK(h, size_t(n)) || h->nlmsg_type != NLMSG_ERROR) {
      r = falha("resposta inesperada do netlink");
    } else if (int e = reinterpret_cast<nlmsgerr*>(NLMSG_DATA(h))->error; e != 0) {
      r = falha(erroDoSistema(-e));
    }
  }
  ::close(fd);
  return r;
}

}  // namespace

void removerAdaptadorQueSobrou(std::string_view nome, std::string_view) {
  // On Linux the adapter's device is its link; the name identifies it.
  std::string n(nome);
  unsigned indice = ::if_nametoindex(n.c_str());
  if (indice == 0) return;
  logf("removendo adaptador que sobrou: %s", n);
  if (auto r = apagarLink(indice); !r) logf("removendo adaptador: %v", r.error());
}

}  // namespace varsolin
