#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "plataforma/socket.h"

namespace varsolin {

Resultado<std::size_t> SocketUdp::receberLote(std::span<Datagrama> lote) const {
  std::size_t n = std::min(lote.size(), MAX_LOTE);
  mmsghdr m[MAX_LOTE];
  iovec v[MAX_LOTE];
  sockaddr_in a[MAX_LOTE];
  // With SO_RXQ_OVFL a datagram carries the socket's drop count, once there is one.
  union Controle {
    cmsghdr h;
    char b[CMSG_SPACE(sizeof(std::uint32_t))];
  };
  Controle c[MAX_LOTE];
  for (std::size_t i = 0; i < n; i++) {
    v[i] = {lote[i].buffer.data(), lote[i].buffer.size()};
    m[i] = {};
    m[i].msg_hdr.msg_iov = &v[i];
    m[i].msg_hdr.msg_iovlen = 1;
    m[i].msg_hdr.msg_name = &a[i];
    m[i].msg_hdr.msg_namelen = sizeof a[i];
    if (contaPerdas_) {
      m[i].msg_hdr.msg_control = c[i].b;
      m[i].msg_hdr.msg_controllen = sizeof c[i].b;
    }
  }
  for (;;) {
    if (foiFechado()) return falha("use of closed network connection", EBADF);
    int r = ::recvmmsg(int(fd_), m, unsigned(n), MSG_WAITFORONE, nullptr);
    if (foiFechado()) return falha("use of closed network connection", EBADF);
    if (r < 0) {
      if (errno == EINTR) continue;
      // The wait set by limitarEspera ran out.
      if (errno == EAGAIN || errno == EWOULDBLOCK) return std::size_t(0);
      return falha(ultimoErroDoSistema());
    }
    for (int i = 0; i < r; i++) {
      lote[i].tamanho = m[i].msg_len;
      lote[i].origem = {ntohl(a[i].sin_addr.s_addr), ntohs(a[i].sin_port)};
      lote[i].cortado = (m[i].msg_hdr.msg_flags & MSG_TRUNC) != 0;
    }
    if (contaPerdas_)
      for (auto* h = CMSG_FIRSTHDR(&m[r - 1].msg_hdr); h; h = CMSG_NXTHDR(&m[r - 1].msg_hdr, h))
        if (h->cmsg_level == SOL_SOCKET && h->cmsg_type == SO_RXQ_OVFL) {
          std::uint32_t q;
          std::memcpy(&q, CMSG_DATA(h), sizeof q);
          perdidos_.store(q, std::memory_order_relaxed);
        }
    return std::size_t(r);
  }
}

std::size_t SocketUdp::enviarLote(std::span<const Datagrama> lote, Endereco destino) const {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(destino.ip);
  a.sin_port = htons(destino.porta);
  mmsghdr m[MAX_LOTE];
  iovec v[MAX_LOTE];
  std::size_t total = 0;
  while (!lote.empty()) {
    std::size_t n = std::min(lote.size(), MAX_LOTE);
    for (std::size_t i = 0; i < n; i++) {
      v[i] = {lote[i].buffer.data(), lote[i].tamanho};
      m[i] = {};
      m[i].msg_hdr.msg_iov = &v[i];
      m[i].msg_hdr.msg_iovlen = 1;
      m[i].msg_hdr.msg_name = &a;
      m[i].msg_hdr.msg_namelen = sizeof a;
    }
    int r = ::sendmmsg(int(fd_), m, unsigned(n), MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    // A datagram the kernel refuses is skipped, like a failed sendto would be.
    std::size_t feitos = r > 0 ? std::size_t(r) : 1;
    if (r > 0) total += feitos;
    lote = lote.subspan(feitos);
  }
  return total;
}

}  // namespace varsolin
