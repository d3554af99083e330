// Winsock. closesocket() under a thread blocked in recvfrom() would free the handle
// while it is in use, and shutdown() does not wake a UDP reader on Windows. So the
// socket is non-blocking (WSAEventSelect) and a reader waits on the socket's event,
// which fechar() also sets after raising the closed flag. The handle and the event
// are freed only by the destructor.
#include "plataforma/socket.h"

#include <algorithm>
#include <utility>

#include "plataforma/windows/winsock.h"

namespace varsolin {

namespace {
using windows_::erroWinsock;
using windows_::OPCAO_UNICAST_IF;
using windows_::sockaddrDe;
using windows_::winsockPronto;
// SIO_UDP_CONNRESET (mstcpip.h), which mingw-w64's headers lack.
constexpr DWORD OPCAO_RESET_UDP = _WSAIOW(IOC_VENDOR, 12);

Erro fechadoErro() { return Erro{"use of closed network connection", WSAENOTSOCK}; }

SOCKET soq(std::intptr_t fd) { return SOCKET(fd); }
}  // namespace

SocketUdp::~SocketUdp() {
  if (fd_ != invalido) closesocket(soq(fd_));
  if (evento_) WSACloseEvent(evento_);
}

SocketUdp::SocketUdp(SocketUdp&& o) noexcept
    : fd_(o.fd_),
      fechado_(o.fechado_.load()),
      limiteMs_(o.limiteMs_),
      contaPerdas_(o.contaPerdas_),
      perdidos_(o.perdidos_.load()),
      evento_(o.evento_) {
  o.fd_ = invalido;
  o.evento_ = nullptr;
}

SocketUdp& SocketUdp::operator=(SocketUdp&& o) noexcept {
  if (this != &o) {
    if (fd_ != invalido) closesocket(soq(fd_));
    if (evento_) WSACloseEvent(evento_);
    fd_ = std::exchange(o.fd_, invalido);
    evento_ = std::exchange(o.evento_, nullptr);
    fechado_ = o.fechado_.load();
    limiteMs_ = o.limiteMs_;
    contaPerdas_ = o.contaPerdas_;
    perdidos_ = o.perdidos_.load();
  }
  return *this;
}

namespace {
// A non-blocking UDP socket with its event (FD_READ), not inherited by children.
Resultado<> novoSocket(std::intptr_t& fd, void*& evento) {
  if (!winsockPronto()) return falha(erroWinsock());
  SOCKET h = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0,
                        WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (h == INVALID_SOCKET) return falha(erroWinsock());
  fd = std::intptr_t(h);
  WSAEVENT e = WSACreateEvent();
  if (e == WSA_INVALID_EVENT) return falha(erroWinsock());
  evento = e;
  if (WSAEventSelect(h, e, FD_READ) != 0) return falha(erroWinsock());
  return {};
}
}  // namespace

Resultado<SocketUdp> SocketUdp::abrir(Ipv4 ip, std::uint16_t porta, std::optional<std::uint32_t> interface) {
  SocketUdp s;
  if (auto r = novoSocket(s.fd_, s.evento_); !r) return falha(r.error());
  SOCKET h = soq(s.fd_);
  // Unlike Linux, Windows reports an ICMP "port unreachable" caused by an earlier send
  // on the next read of an unconnected socket; such a read says nothing about itself.
  BOOL relatar = FALSE;
  DWORD n = 0;
  WSAIoctl(h, OPCAO_RESET_UDP, &relatar, sizeof relatar, nullptr, 0, &n, nullptr, nullptr);
  if (interface) {
    DWORD v = valorUnicastIf(*interface);
    if (setsockopt(h, IPPROTO_IP, OPCAO_UNICAST_IF, reinterpret_cast<const char*>(&v), sizeof v) != 0)
      return falha(erroWinsock());
  }
  auto a = sockaddrDe({ip, porta});
  if (bind(h, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return falha(erroWinsock());
  return s;
}

Resultado<SocketUdp> SocketUdp::conectar(Endereco destino) {
  SocketUdp s;
  if (auto r = novoSocket(s.fd_, s.evento_); !r) return falha(r.error());
  auto a = sockaddrDe(destino);
  if (connect(soq(s.fd_), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return falha(erroWinsock());
  return s;
}

std::uint16_t SocketUdp::porta() const {
  sockaddr_in a{};
  int n = sizeof a;
  if (getsockname(soq(fd_), reinterpret_cast<sockaddr*>(&a), &n) != 0) return 0;
  return ntohs(a.sin_port);
}

namespace {
DWORD restante(ULONGLONG fim) {
  if (fim == 0) return WSA_INFINITE;
  ULONGLONG agora = GetTickCount64();
  return agora >= fim ? 0 : DWORD(fim - agora);
}
}  // namespace

Resultado<std::size_t> SocketUdp::enviar(std::span<const std::uint8_t> dados, Endereco destino) const {
  auto a = sockaddrDe(destino);
  for (;;) {
    if (foiFechado()) return falha(fechadoErro());
    int n = sendto(soq(fd_), reinterpret_cast<const char*>(dados.data()), int(dados.size()), 0,
                   reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (n >= 0) return std::size_t(n);
    if (WSAGetLastError() != WSAEWOULDBLOCK) return falha(erroWinsock());
    // A full send buffer: wait for room as a blocking socket would. The event belongs
    // to the readers, so this polls, checking fechar() between waits.
    WSAPOLLFD p{soq(fd_), POLLWRNORM, 0};
    if (WSAPoll(&p, 1, 100) < 0) return falha(erroWinsock());
  }
}

namespace {
Resultado<std::size_t> receberAte(std::intptr_t fd, void* evento, const std::atomic<bool>& fechado,
                                  std::span<std::uint8_t> b, Endereco& origem, ULONGLONG fim,
                                  bool* cortado = nullptr) {
  for (;;) {
    // Reset before trying: an arrival or fechar() after this point leaves the event set.
    WSAResetEvent(evento);
    if (fechado.load()) return falha(fechadoErro());
    sockaddr_in a{};
    int n = sizeof a;
    int r = recvfrom(soq(fd), reinterpret_cast<char*>(b.data()), int(b.size()), 0,
                     reinterpret_cast<sockaddr*>(&a), &n);
    if (r >= 0) {
      origem = {ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)};
      if (cortado) *cortado = false;
      return std::size_t(r);
    }
    int e = WSAGetLastError();
    // A datagram larger than the buffer arrives cut, as on Linux.
    if (e == WSAEMSGSIZE) {
      origem = {ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)};
      if (cortado) *cortado = true;
      return b.size();
    }
    if (e != WSAEWOULDBLOCK) return falha(erroDoSistema(e));
    DWORD espera = restante(fim);
    if (espera == 0) return falha("timeout");
    DWORD w = WSAWaitForMultipleEvents(1, &evento, FALSE, espera, FALSE);
    if (w == WSA_WAIT_FAILED) return falha(erroWinsock());
    if (w == WSA_WAIT_TIMEOUT && !fechado.load()) return falha("timeout");
  }
}
}  // namespace

Resultado<std::size_t> SocketUdp::receber(std::span<std::uint8_t> b, Endereco& origem) const {
  if (limiteMs_ > 0) return receber(b, origem, limiteMs_);
  return receberAte(fd_, evento_, fechado_, b, origem, 0);
}

Resultado<std::size_t> SocketUdp::receber(std::span<std::uint8_t> b, Endereco& origem, int limiteMs) const {
  return receberAte(fd_, evento_, fechado_, b, origem,
                    GetTickCount64() + ULONGLONG(std::max(limiteMs, 0)) + 1);
}

// Windows has no recvmmsg: one datagram per call, which the callers accept.
Resultado<std::size_t> SocketUdp::receberLote(std::span<Datagrama> lote) const {
  if (lote.empty()) return std::size_t(0);
  ULONGLONG fim = limiteMs_ > 0 ? GetTickCount64() + ULONGLONG(limiteMs_) + 1 : 0;
  auto r = receberAte(fd_, evento_, fechado_, lote[0].buffer, lote[0].origem, fim, &lote[0].cortado);
  // The wait set by limitarEspera ran out (the timed receive's "timeout" has no OS code).
  if (!r && limiteMs_ > 0 && r.error().codigo == 0 && !foiFechado()) return std::size_t(0);
  if (!r) return falha(r.error());
  lote[0].tamanho = *r;
  return std::size_t(1);
}

// Windows keeps no per-socket count of dropped datagrams: perdidos stays 0.
BuffersSocket SocketUdp::prepararRajadas(int bytes) {
  BuffersSocket b;
  for (auto [opcao, obtido] : {std::pair{SO_RCVBUF, &b.recepcao}, std::pair{SO_SNDBUF, &b.envio}}) {
    (void)setsockopt(soq(fd_), SOL_SOCKET, opcao, reinterpret_cast<const char*>(&bytes), sizeof bytes);
    int v = 0, n = sizeof v;
    if (getsockopt(soq(fd_), SOL_SOCKET, opcao, reinterpret_cast<char*>(&v), &n) == 0) *obtido = v;
  }
  return b;
}

// The socket is non-blocking here, so the limit is the reader's own deadline.
Resultado<> SocketUdp::limitarEspera(std::chrono::milliseconds limite) {
  limiteMs_ = int(limite.count());
  return {};
}

void SocketUdp::fechar() {
  if (fechado_.exchange(true) || fd_ == invalido) return;
  shutdown(soq(fd_), SD_BOTH);
  WSASetEvent(evento_);
}

}  // namespace varsolin
