#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "plataforma/linux/ipv4.h"
#include "plataforma/socket.h"

namespace varsolin {

// The batched calls go to the kernel through syscall(): glibc's own wrappers are
// cancellation points, which in a process with threads enable and disable asynchronous
// cancellation around every call, costing more than the rest of a one-datagram batch.
// No thread of ours is ever cancelled.

// With SO_RXQ_OVFL a datagram carries the socket's drop count, once there is one.
union Controle {
  cmsghdr h;
  char b[CMSG_SPACE(sizeof(std::uint32_t))];
};

struct LoteRecepcao::Sistema {
  std::size_t n = 0;
  // Entries the last receive filled: the system wrote their address and control
  // lengths, which must be set back before the next receive.
  std::size_t usados = 0;
  mmsghdr m[MAX_LOTE];
  iovec v[MAX_LOTE];
  sockaddr_in a[MAX_LOTE];
  Controle c[MAX_LOTE];

  void descrever(std::span<Datagrama> lote) {
    n = std::min(lote.size(), MAX_LOTE);
    for (std::size_t i = 0; i < n; i++) {
      v[i] = {lote[i].buffer.data(), lote[i].buffer.size()};
      m[i] = {};
      m[i].msg_hdr.msg_iov = &v[i];
      m[i].msg_hdr.msg_iovlen = 1;
      m[i].msg_hdr.msg_name = &a[i];
      m[i].msg_hdr.msg_control = c[i].b;
    }
    usados = n;
  }
};

LoteRecepcao::LoteRecepcao(std::span<Datagrama> lote) : lote_(lote), sistema_(std::make_unique<Sistema>()) {
  sistema_->descrever(lote);
}

LoteRecepcao::~LoteRecepcao() = default;

namespace {
Resultado<std::size_t> receberEm(int fd, const std::atomic<bool>& fechado, bool contaPerdas,
                                 std::atomic<std::uint32_t>& perdidos, LoteRecepcao::Sistema& s,
                                 std::span<Datagrama> lote) {
  for (std::size_t i = 0; i < s.usados; i++) {
    s.m[i].msg_hdr.msg_namelen = sizeof s.a[i];
    // Without the drop count asked for, no control data is taken.
    s.m[i].msg_hdr.msg_controllen = contaPerdas ? sizeof s.c[i].b : 0;
  }
  s.usados = 0;
  for (;;) {
    if (fechado.load(std::memory_order_relaxed)) return falha("use of closed network connection", EBADF);
    int r = int(::syscall(SYS_recvmmsg, fd, s.m, unsigned(s.n), MSG_WAITFORONE, nullptr));
    if (fechado.load(std::memory_order_relaxed)) return falha("use of closed network connection", EBADF);
    if (r < 0) {
      if (errno == EINTR) continue;
      // The wait set by limitarEspera ran out.
      if (errno == EAGAIN || errno == EWOULDBLOCK) return std::size_t(0);
      return falha(ultimoErroDoSistema());
    }
    s.usados = std::size_t(r);
    for (int i = 0; i < r; i++) {
      lote[i].tamanho = s.m[i].msg_len;
      lote[i].origem = {ntohl(s.a[i].sin_addr.s_addr), ntohs(s.a[i].sin_port)};
      lote[i].cortado = (s.m[i].msg_hdr.msg_flags & MSG_TRUNC) != 0;
    }
    if (contaPerdas)
      for (auto* h = CMSG_FIRSTHDR(&s.m[r - 1].msg_hdr); h; h = CMSG_NXTHDR(&s.m[r - 1].msg_hdr, h))
        if (h->cmsg_level == SOL_SOCKET && h->cmsg_type == SO_RXQ_OVFL) {
          std::uint32_t q;
          std::memcpy(&q, CMSG_DATA(h), sizeof q);
          perdidos.store(q, std::memory_order_relaxed);
        }
    return std::size_t(r);
  }
}
}  // namespace

Resultado<std::size_t> SocketUdp::receberLote(LoteRecepcao& lote) const {
  return receberEm(int(fd_), fechado_, contaPerdas_, perdidos_, *lote.sistema_, lote.lote_);
}

Resultado<std::size_t> SocketUdp::receberLote(std::span<Datagrama> lote) const {
  LoteRecepcao::Sistema s;
  s.descrever(lote);
  return receberEm(int(fd_), fechado_, contaPerdas_, perdidos_, s, lote);
}

namespace {
// A batch to one destination as the system takes it, up to MAX_LOTE entries at a time.
struct DescricaoEnvio {
  sockaddr_in a;
  mmsghdr m[MAX_LOTE];
  iovec v[MAX_LOTE];

  explicit DescricaoEnvio(Endereco destino) : a(linux_::sockaddrDe(destino)) {}
  // Describes the first entries of `lote`; returns how many.
  std::size_t descrever(std::span<const Datagrama> lote) {
    std::size_t n = std::min(lote.size(), MAX_LOTE);
    for (std::size_t i = 0; i < n; i++) {
      v[i] = {lote[i].buffer.data(), lote[i].tamanho};
      m[i] = {};
      m[i].msg_hdr.msg_iov = &v[i];
      m[i].msg_hdr.msg_iovlen = 1;
      m[i].msg_hdr.msg_name = &a;
      m[i].msg_hdr.msg_namelen = sizeof a;
    }
    return n;
  }
  // Sends the n entries described; returns how many went out.
  std::size_t enviar(int fd, std::size_t n) {
    std::size_t total = 0;
    for (std::size_t i = 0; i < n;) {
      int r = int(::syscall(SYS_sendmmsg, fd, m + i, unsigned(n - i), MSG_NOSIGNAL));
      if (r < 0 && errno == EINTR) continue;
      // A datagram the kernel refuses is skipped, like a failed sendto would be.
      if (r > 0) total += std::size_t(r);
      i += r > 0 ? std::size_t(r) : 1;
    }
    return total;
  }
};
}  // namespace

std::size_t SocketUdp::enviarLote(std::span<const Datagrama> lote, Endereco destino) const {
  DescricaoEnvio d(destino);
  std::size_t total = 0;
  while (!lote.empty()) {
    std::size_t n = d.descrever(lote);
    total += d.enviar(int(fd_), n);
    lote = lote.subspan(n);
  }
  return total;
}

std::size_t SocketUdp::enviarLoteEm(std::span<const std::shared_ptr<SocketUdp>> sockets,
                                    std::span<const Datagrama> lote, Endereco destino) {
  DescricaoEnvio d(destino);
  std::size_t total = 0;
  while (!lote.empty()) {
    std::size_t n = d.descrever(lote);
    for (const auto& s : sockets) total += d.enviar(int(s->fd_), n);
    lote = lote.subspan(n);
  }
  return total;
}

}  // namespace varsolin
