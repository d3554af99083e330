/*
 * Wraps a Linux IPv4 UDP socket. abrir binds a local address and can pin unicast sends to an
 * interface; conectar fixes a peer; enviar and receber move single datagrams. fechar sets an
 * atomic flag and shuts the socket down, so a thread blocked in a receive wakes and reports a
 * closed connection, while the fd is closed only by the destructor or by move assignment.
 * limitarEspera sets a receive time-out and prepararRajadas enlarges the buffers and turns on the
 * drop counter; what they record travels with the object when it is moved.
 */
#include "plataforma/socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include "plataforma/linux/ipv4.h"

namespace varsolin {

namespace {
using linux_::OPCAO_UNICAST_IF;
using linux_::sockaddrDe;
}  // namespace

SocketUdp::~SocketUdp() {
  // A moved-from object holds invalido, so only the current owner closes the fd.
  if (fd_ != invalido) ::close(int(fd_));
}

// Atomics cannot be copied, so their values are loaded.
SocketUdp::SocketUdp(SocketUdp&& o) noexcept
    : fd_(o.fd_),
      fechado_(o.fechado_.load()),
      limiteMs_(o.limiteMs_),
      contaPerdas_(o.contaPerdas_),
      perdidos_(o.perdidos_.load()) {
  // Leaves the source without an fd, so its destructor closes nothing.
  o.fd_ = invalido;
}

SocketUdp& SocketUdp::operator=(SocketUdp&& o) noexcept {
  // Without this check, self-assignment would close the very fd it is about to keep.
  if (this != &o) {
    if (fd_ != invalido) ::close(int(fd_));
    fd_ = o.fd_;
    fechado_ = o.fechado_.load();
    limiteMs_ = o.limiteMs_;
    contaPerdas_ = o.contaPerdas_;
    perdidos_ = o.perdidos_.load();
    o.fd_ = invalido;
  }
  return *this;
}

Resultado<SocketUdp> SocketUdp::abrir(Ipv4 ip, std::uint16_t porta, std::optional<std::uint32_t> interface) {
  SocketUdp s;
  s.fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s.fd_ < 0) return falha(ultimoErroDoSistema());
  if (interface) {
    std::uint32_t v = valorUnicastIf(*interface);
    if (::setsockopt(int(s.fd_), IPPROTO_IP, OPCAO_UNICAST_IF, &v, sizeof v) != 0)
      return falha(ultimoErroDoSistema());
  }
  auto a = sockaddrDe({ip, porta});
  // Any failure return here destroys s, and its destructor closes the fd already opened.
  if (::bind(int(s.fd_), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return falha(ultimoErroDoSistema());
  return s;
}

Resultado<SocketUdp> SocketUdp::conectar(Endereco destino) {
  SocketUdp s;
  s.fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s.fd_ < 0) return falha(ultimoErroDoSistema());
  auto a = sockaddrDe(destino);
  if (::connect(int(s.fd_), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    return falha(ultimoErroDoSistema());
  return s;
}

std::uint16_t SocketUdp::porta() const {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  // Returns 0 on failure. Otherwise it gives the port actually bound, including one the kernel
  // chose when abrir was given port 0.
  if (::getsockname(int(fd_), reinterpret_cast<sockaddr*>(&a), &n) != 0) return 0;
  return ntohs(a.sin_port);
}

Resultado<std::size_t> SocketUdp::enviar(std::span<const std::uint8_t> dados, Endereco destino) const {
  auto a = sockaddrDe(destino);
  ssize_t n =
      ::sendto(int(fd_), dados.data(), dados.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&a), sizeof a);
  if (n < 0) return falha(ultimoErroDoSistema());
  return std::size_t(n);
}

namespace {
Erro fechadoErro() { return Erro{"use of closed network connection", EBADF}; }
}  // namespace

Resultado<std::size_t> SocketUdp::receber(std::span<std::uint8_t> b, Endereco& origem) const {
  for (;;) {
    if (foiFechado()) return falha(fechadoErro());
    sockaddr_in a{};
    socklen_t n = sizeof a;
    ssize_t r = ::recvfrom(int(fd_), b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&a), &n);
    // The flag is checked on both sides of recvfrom. After fechar's shutdown, recvfrom returns,
    // and this check turns that return into the closed error instead of an empty datagram.
    if (foiFechado()) return falha(fechadoErro());
    if (r < 0) {
      if (errno == EINTR) continue;
      return falha(ultimoErroDoSistema());
    }
    // Address and port are converted from network order to host order.
    origem = {ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)};
    return std::size_t(r);
  }
}

Resultado<std::size_t> SocketUdp::receber(std::span<std::uint8_t> b, Endereco& origem, int limiteMs) const {
  pollfd p{int(fd_), POLLIN, 0};
  // Waits for readability first, so a time-out or a closure during the wait is reported before
  // recvfrom is reached.
  int r = ::poll(&p, 1, limiteMs);
  if (foiFechado()) return falha(fechadoErro());
  if (r == 0) return falha("timeout");
  if (r < 0) return falha(ultimoErroDoSistema());
  return receber(b, origem);
}

Resultado<> SocketUdp::limitarEspera(std::chrono::milliseconds limite) {
  // The kernel applies it to the first datagram of a recvmmsg with MSG_WAITFORONE too.
  auto ms = limite.count();
  // Splits milliseconds into seconds and microseconds: 2500 ms gives 2 s and 500000 µs.
  timeval t{time_t(ms / 1000), suseconds_t(ms % 1000 * 1000)};
  if (::setsockopt(int(fd_), SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t) != 0) return falha(ultimoErroDoSistema());
  limiteMs_ = int(ms);
  return {};
}

namespace {
// The forcing option passes the rmem_max/wmem_max cap with CAP_NET_ADMIN; without it,
// the ordinary option is capped by the system at its maximum.
int buffer(int fd, int forcar, int comum, int bytes) {
  // If the forcing option is refused, falls back to the ordinary one and ignores its error.
  if (::setsockopt(fd, SOL_SOCKET, forcar, &bytes, sizeof bytes) != 0)
    (void)::setsockopt(fd, SOL_SOCKET, comum, &bytes, sizeof bytes);
  int v = 0;
  socklen_t n = sizeof v;
  // The size is read back rather than assumed, since the ordinary option may have been capped; on
  // Linux the value read back is double the one set. 0 means it could not be read.
  if (::getsockopt(fd, SOL_SOCKET, comum, &v, &n) != 0) return 0;
  return v;
}
}  // namespace

BuffersSocket SocketUdp::prepararRajadas(int bytes) {
  BuffersSocket b;
  b.recepcao = buffer(int(fd_), SO_RCVBUFFORCE, SO_RCVBUF, bytes);
  b.envio = buffer(int(fd_), SO_SNDBUFFORCE, SO_SNDBUF, bytes);
  int sim = 1;
  // Records whether the kernel accepted the drop counter, so batched receives ask for control data
  // only when it will come.
  contaPerdas_ = ::setsockopt(int(fd_), SOL_SOCKET, SO_RXQ_OVFL, &sim, sizeof sim) == 0;
  b.contaPerdas = contaPerdas_;
  return b;
}

void SocketUdp::fechar() {
  // The exchange makes a second fechar, or a fechar on an object without an fd, do nothing. The
  // flag is set before shutdown, so a receiver woken by shutdown already sees it.
  if (fechado_.exchange(true) || fd_ == invalido) return;
  // shutdown wakes a thread blocked in recvfrom; the fd stays ours until destruction.
  ::shutdown(int(fd_), SHUT_RDWR);
}

}  // namespace varsolin
