#include "plataforma/adaptador.h"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/log.h"
#include "plataforma/linux/netlink.h"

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
  ifinfomsg i{};
  i.ifi_family = AF_UNSPEC;
  i.ifi_index = int(indice);
  linux_::Mensagem m(RTM_DELLINK, NLM_F_ACK, i);
  linux_::Netlink nl;
  return nl.pedir(m);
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
