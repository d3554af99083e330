/*
 * TCP over Winsock. DiscadorTcp makes outgoing connections, optionally pinned to an adapter and a
 * local address and bounded by a time limit. EscutaTcp binds, listens and accepts with a poll
 * time-out. SocketTcp owns one handle, which fechar() closes. Every path that creates a socket
 * first checks winsockPronto(), and every socket is made with novoSocketTcp().
 */
#include "plataforma/tcp.h"

#include "plataforma/socket.h"
#include "plataforma/windows/winsock.h"

namespace varsolin {

namespace {
using windows_::erroWinsock;
using windows_::OPCAO_UNICAST_IF;
using windows_::sockaddrDe;
using windows_::winsockPronto;

// Sockets travel through the portable types as std::intptr_t; this turns the stored value back
// into a Winsock handle.
SOCKET sock(std::intptr_t s) { return SOCKET(s); }

// Not inherited by children (the engine, pnputil), as the UDP sockets.
SOCKET novoSocketTcp() {
  return ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                      WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}
}  // namespace

// The self-move check keeps fechar() from closing the very handle about to be taken. The source is
// left invalido, so closing it later does nothing.
SocketTcp& SocketTcp::operator=(SocketTcp&& o) noexcept {
  if (this != &o) {
    fechar();
    fd_ = o.fd_;
    o.fd_ = invalido;
  }
  return *this;
}

// Safe to call more than once: after the first call fd_ is invalido and nothing else is closed.
void SocketTcp::fechar() {
  if (fd_ != invalido) ::closesocket(sock(fd_));
  fd_ = invalido;
}

// A failing getsockname, for example on a closed socket, yields a default Endereco instead of an
// error.
Endereco SocketTcp::local() const {
  sockaddr_in a{};
  int n = sizeof a;
  if (::getsockname(sock(fd_), reinterpret_cast<sockaddr*>(&a), &n) != 0) return {};
  return {ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)};
}

Resultado<SocketTcp> DiscadorTcp::conectar(Endereco destino) const {
  if (!winsockPronto()) return falha(erroWinsock());
  SOCKET s = novoSocketTcp();
  if (s == INVALID_SOCKET) return falha(erroWinsock());
  SocketTcp c{std::intptr_t(s)};
  // The adapter choice goes through IP_UNICAST_IF, with the value built by valorUnicastIf, as for
  // the UDP sockets.
  if (placa) {
    DWORD v = valorUnicastIf(*placa);
    if (::setsockopt(s, IPPROTO_IP, OPCAO_UNICAST_IF, reinterpret_cast<const char*>(&v), sizeof v) != 0)
      return falha(erroWinsock());
  }
  // Port 0 lets the system pick the local port; only the source address is fixed.
  if (local) {
    auto a = sockaddrDe({*local, 0});
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return falha(erroWinsock());
  }
  auto d = sockaddrDe(destino);
  // With no positive limit, this is a plain blocking connect that waits as long as the system
  // does.
  if (limite.count() <= 0) {
    if (::connect(s, reinterpret_cast<sockaddr*>(&d), sizeof d) != 0) return falha(erroWinsock());
    return c;
  }
  // The socket is non-blocking only for the connect, so the wait can be bounded by select().
  u_long sim = 1, nao = 0;
  ::ioctlsocket(s, FIONBIO, &sim);
  if (::connect(s, reinterpret_cast<sockaddr*>(&d), sizeof d) != 0) {
    if (::WSAGetLastError() != WSAEWOULDBLOCK) return falha(erroWinsock());
    // select() reports a refused connect in the except set on every Windows; WSAPoll
    // before Windows 10 2004 reports nothing and the refusal looks like a time-out.
    fd_set escrita, excecao;
    FD_ZERO(&escrita);
    FD_ZERO(&excecao);
    FD_SET(s, &escrita);
    FD_SET(s, &excecao);
    auto ms = limite.count();
    // Splits the limit into seconds and microseconds: 2500 ms gives {2, 500000}.
    timeval t{long(ms / 1000), long((ms % 1000) * 1000)};
    // Winsock ignores the first argument of select(), so 0 is passed.
    int r = ::select(0, nullptr, &escrita, &excecao, &t);
    if (r == 0) return falha("timeout");
    if (r < 0) return falha(erroWinsock());
    int erro = 0;
    int n = sizeof erro;
    ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&erro), &n);
    // An except-set report with a zero SO_ERROR still counts as a refusal.
    if (erro == 0 && FD_ISSET(s, &excecao)) erro = WSAECONNREFUSED;
    if (erro != 0) return falha(erroDoSistema(erro));
  }
  ::ioctlsocket(s, FIONBIO, &nao);
  return c;
}

Resultado<EscutaTcp> EscutaTcp::abrir(Ipv4 ip, std::uint16_t porta) {
  if (!winsockPronto()) return falha(erroWinsock());
  EscutaTcp e;
  SOCKET s = novoSocketTcp();
  if (s == INVALID_SOCKET) return falha(erroWinsock());
  e.socket_ = SocketTcp(std::intptr_t(s));
  auto a = sockaddrDe({ip, porta});
  // A backlog of 16 pending connections.
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 16) != 0)
    return falha(erroWinsock());
  return e;
}

// This reads the bound port from the socket itself, which gives the real number when port 0 was
// asked for.
std::uint16_t EscutaTcp::porta() const { return socket_.local().porta; }

// limiteMs goes straight to WSAPoll, where a negative value waits without end and 0 only checks.
Resultado<SocketTcp> EscutaTcp::aceitar(int limiteMs) const {
  SOCKET s = sock(socket_.nativo());
  WSAPOLLFD p{s, POLLRDNORM, 0};
  int r = ::WSAPoll(&p, 1, limiteMs);
  if (r == 0) return falha("timeout");
  if (r < 0) return falha(erroWinsock());
  // The peer's address is not requested; local() on the result still works.
  SOCKET c = ::accept(s, nullptr, nullptr);
  if (c == INVALID_SOCKET) return falha(erroWinsock());
  return SocketTcp(std::intptr_t(c));
}

}  // namespace varsolin
