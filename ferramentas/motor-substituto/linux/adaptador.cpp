#include "adaptador.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace substituto {

namespace {
std::string erro(const char* passo) { return std::string(passo) + ": " + std::strerror(errno); }
}  // namespace

std::string criarAdaptador(const std::string& nome, const std::string& endereco) {
  if (nome.empty() || nome.size() >= IFNAMSIZ) return "nome de interface invalido";
  auto barra = endereco.find('/');
  in_addr ip{};
  // A missing "/n" means a single host, prefix 32; atoi turns a non-numeric prefix into 0.
  int prefixo = barra == std::string::npos ? 32 : std::atoi(endereco.c_str() + barra + 1);
  if (::inet_pton(AF_INET, endereco.substr(0, barra).c_str(), &ip) != 1 || prefixo < 0 || prefixo > 32)
    return "endereco invalido: " + endereco;

  // The descriptor stays open for the process's life: the TUN link goes with it.
  int tun = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  if (tun < 0) return erro("open /dev/net/tun");
  ifreq r{};
  std::memcpy(r.ifr_name, nome.data(), nome.size());
  // Like the engine on Windows, a left-over adapter of the same name makes it fail.
  r.ifr_flags = static_cast<short>(IFF_TUN | IFF_NO_PI | IFF_TUN_EXCL);
  if (::ioctl(tun, TUNSETIFF, &r) != 0) return erro("TUNSETIFF");

  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return erro("socket");
  auto* a = reinterpret_cast<sockaddr_in*>(&r.ifr_addr);
  a->sin_family = AF_INET;
  a->sin_addr = ip;
  std::string falhou;
  // Once one step fails, the later ioctls are skipped, but the socket is still closed before
  // returning.
  if (::ioctl(s, SIOCSIFADDR, &r) != 0) falhou = erro("SIOCSIFADDR");
  a->sin_addr.s_addr = htonl(prefixo == 0 ? 0 : ~0u << (32 - prefixo));
  if (falhou.empty() && ::ioctl(s, SIOCSIFNETMASK, &r) != 0) falhou = erro("SIOCSIFNETMASK");
  // Flags are read back first so that setting IFF_UP keeps the flags the kernel already holds.
  if (falhou.empty() && ::ioctl(s, SIOCGIFFLAGS, &r) != 0) falhou = erro("SIOCGIFFLAGS");
  r.ifr_flags |= IFF_UP;
  if (falhou.empty() && ::ioctl(s, SIOCSIFFLAGS, &r) != 0) falhou = erro("SIOCSIFFLAGS");
  ::close(s);
  return falhou;
}

std::string escutarProxy(const std::string& ip, int porta) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(porta));
  if (porta <= 0 || porta > 65535 || ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr) != 1)
    return "endereco invalido: " + ip + ":" + std::to_string(porta);
  // Left open for the process's life, like the adapter's descriptor.
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return erro("socket");
  int um = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &um, sizeof um);
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(s, 16) == 0) return "";
  int codigo = errno;
  ::close(s);
  return "listen tcp " + ip + ":" + std::to_string(porta) + ": " + std::strerror(codigo);
}

// Nothing to do on Linux: standard output already passes bytes unchanged.
void prepararSaida() {}

}  // namespace substituto
