/*
 * Opens IPv4 TCP connections and listeners. DiscadorTcp::conectar can pin the socket to an
 * interface and to a local address, then connects either blocking or with a time-out enforced by
 * poll. EscutaTcp::abrir binds and listens, and aceitar waits for readiness with poll before
 * calling accept4. SocketTcp holds the fd; fechar closes it, and move assignment closes the old fd
 * before taking over the other one.
 */
#include "plataforma/tcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "plataforma/linux/ipv4.h"
#include "plataforma/socket.h"

namespace varsolin {

namespace {
using linux_::OPCAO_UNICAST_IF;
using linux_::sockaddrDe;

// Waits for a non-blocking connect to finish within the time-out.
Resultado<void> esperarConexao(int fd, std::chrono::milliseconds limite) {
  pollfd p{fd, POLLOUT, 0};
  int r;
  do {
    r = ::poll(&p, 1, int(limite.count()));
  } while (r < 0 && errno == EINTR);
  // A zero from poll means the time-out passed while the connect was still pending.
  if (r == 0) return falha("timeout");
  if (r < 0) return falha(ultimoErroDoSistema());
  int erro = 0;
  socklen_t n = sizeof erro;
  // Writability only says the attempt ended; SO_ERROR tells whether it succeeded, or gives an
  // error such as ECONNREFUSED.
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &erro, &n) != 0) return falha(ultimoErroDoSistema());
  if (erro != 0) return falha(erroDoSistema(erro));
  return {};
}
}  // namespace

SocketTcp& SocketTcp::operator=(SocketTcp&& o) noexcept {
  if (this != &o) {
    // Closes the fd held before taking the other's; the self check keeps it from closing the fd it
    // is about to keep.
    fechar();
    fd_ = o.fd_;
    o.fd_ = invalido;
  }
  return *this;
}

void SocketTcp::fechar() {
  if (fd_ != invalido) ::close(int(fd_));
  fd_ = invalido;
}

Endereco SocketTcp::local() const {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  // Returns a zero address and port on failure.
  if (::getsockname(int(fd_), reinterpret_cast<sockaddr*>(&a), &n) != 0) return {};
  return {ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)};
}

Resultado<SocketTcp> DiscadorTcp::conectar(Endereco destino) const {
  SocketTcp c(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int fd = int(c.nativo());
  if (fd < 0) return falha(ultimoErroDoSistema());
  if (placa) {
    std::uint32_t v = valorUnicastIf(*placa);
    if (::setsockopt(fd, IPPROTO_IP, OPCAO_UNICAST_IF, &v, sizeof v) != 0)
      return falha(ultimoErroDoSistema());
    // Linux TCP routes its connect without looking at IP_UNICAST_IF; binding the
    // socket to the interface is what keeps the connection on that adapter.
    int indice = int(*placa);
    if (::setsockopt(fd, SOL_SOCKET, SO_BINDTOIFINDEX, &indice, sizeof indice) != 0) {
      // Kernels before 5.7 want CAP_NET_RAW for it.
      Erro e = ultimoErroDoSistema();
      if (e.codigo == EPERM) e.texto += " (falta a permissao CAP_NET_RAW)";
      return falha(e);
    }
  }
  if (local) {
    // Port 0 lets the kernel pick the local port; only the source address is fixed.
    auto a = sockaddrDe({*local, 0});
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return falha(ultimoErroDoSistema());
  }
  auto d = sockaddrDe(destino);
  // A limit of zero or less means a plain blocking connect with no time-out.
  if (limite.count() <= 0) {
    int r;
    do {
      r = ::connect(fd, reinterpret_cast<sockaddr*>(&d), sizeof d);
    } while (r != 0 && errno == EINTR);
    if (r != 0) return falha(ultimoErroDoSistema());
    return c;
  }
  // The time-out needs a non-blocking connect. The flags saved here are put back once connected,
  // so the caller gets the socket in its former mode.
  int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&d), sizeof d) != 0) {
    // EINPROGRESS is the normal start of a non-blocking connect; any other error means it failed
    // at once.
    if (errno != EINPROGRESS) return falha(ultimoErroDoSistema());
    if (auto r = esperarConexao(fd, limite); !r) return falha(r.error());
  }
  ::fcntl(fd, F_SETFL, flags);
  return c;
}

Resultado<EscutaTcp> EscutaTcp::abrir(Ipv4 ip, std::uint16_t porta) {
  EscutaTcp e;
  e.socket_ = SocketTcp(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int fd = int(e.socket_.nativo());
  if (fd < 0) return falha(ultimoErroDoSistema());
  int sim = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &sim, sizeof sim);
  auto a = sockaddrDe({ip, porta});
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0)
    return falha(ultimoErroDoSistema());
  return e;
}

std::uint16_t EscutaTcp::porta() const { return socket_.local().porta; }

Resultado<SocketTcp> EscutaTcp::aceitar(int limiteMs) const {
  int fd = int(socket_.nativo());
  pollfd p{fd, POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, limiteMs);
  } while (r < 0 && errno == EINTR);
  // A zero from poll is the time-out; a negative limiteMs makes poll wait without end.
  if (r == 0) return falha("timeout");
  if (r < 0) return falha(ultimoErroDoSistema());
  // The peer address is not requested, and SOCK_CLOEXEC keeps the accepted fd out of programs
  // started by exec.
  int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (c < 0) return falha(ultimoErroDoSistema());
  return SocketTcp(c);
}

}  // namespace varsolin
