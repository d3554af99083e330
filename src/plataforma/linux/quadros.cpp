/*
 * Frames bytes over a stream socket. enviarQuadro writes a 4-byte length in host byte order, which
 * equals the data size plus one, then the type byte, then the data. lerQuadro blocks until one
 * such frame has arrived. Acumulador gathers bytes without blocking and splits out whole frames.
 * Both readers reject a length of zero, and a length whose data exceeds their limit; Acumulador
 * keeps that rejection for good.
 */
#include "plataforma/linux/quadros.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace varsolin::linux_ {

namespace {
constexpr std::size_t CABECALHO = 5;

// Loops until n bytes have arrived. A zero return (the peer closed partway through) or any error
// other than EINTR gives false, so a partial read is never reported as success.
bool lerTudo(int fd, char* p, std::size_t n) {
  while (n > 0) {
    ssize_t r = ::recv(fd, p, n, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= std::size_t(r);
  }
  return true;
}
}  // namespace

bool enviarQuadro(int fd, char tipo, std::string_view dados) {
  // Keeps size + 1 inside a uint32, so the length cannot wrap; 10 bytes of data give n = 11.
  if (dados.size() > 0xFFFFFFF0u) return false;
  std::uint32_t n = std::uint32_t(dados.size() + 1);
  char cabecalho[CABECALHO];
  std::memcpy(cabecalho, &n, 4);
  cabecalho[4] = tipo;
  // Header and data in one call, without copying the data.
  iovec partes[2] = {{cabecalho, CABECALHO}, {const_cast<char*>(dados.data()), dados.size()}};
  msghdr m{};
  m.msg_iov = partes;
  m.msg_iovlen = 2;
  std::size_t falta = CABECALHO + dados.size();
  while (falta > 0) {
    ssize_t r = ::sendmsg(fd, &m, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    falta -= std::size_t(r);
    // After a partial send, moves the two iovecs past the r bytes already sent. With the 5-byte
    // header and r = 7, the header becomes empty and the data starts 2 bytes in.
    for (std::size_t i = 0, k = std::size_t(r); i < 2 && k > 0; i++) {
      std::size_t d = std::min(k, partes[i].iov_len);
      partes[i].iov_base = static_cast<char*>(partes[i].iov_base) + d;
      partes[i].iov_len -= d;
      k -= d;
    }
  }
  return true;
}

std::optional<Quadro> lerQuadro(int fd, std::size_t limite) {
  char cabecalho[CABECALHO];
  if (!lerTudo(fd, cabecalho, CABECALHO)) return std::nullopt;
  std::uint32_t n;
  std::memcpy(&n, cabecalho, 4);
  // n counts the type byte, so n = 0 is malformed. n - 1 is the data length, and it is checked
  // against limite before any allocation.
  if (n < 1 || n - 1 > limite) return std::nullopt;
  Quadro q{cabecalho[4], std::string(n - 1, '\0')};
  if (n > 1 && !lerTudo(fd, q.dados.data(), n - 1)) return std::nullopt;
  return q;
}

Acumulador::Estado Acumulador::ler(int fd) {
  if (invalido_) return Estado::invalido;
  // Room for the rest of one frame at most: a peer that sends more waits in the socket.
  if (inicio_ > 0) {
    buf_.erase(0, inicio_);
    inicio_ = 0;
  }
  // buf_ never grows past CABECALHO + limite_, the largest whole frame, so cabe is the room left.
  // At zero nothing is read and the rest stays in the socket.
  std::size_t cabe = CABECALHO + limite_ - buf_.size();
  if (cabe == 0) return Estado::aberto;
  char bloco[16 * 1024];
  ssize_t r;
  do {
    r = ::recv(fd, bloco, std::min(cabe, sizeof bloco), MSG_DONTWAIT);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return Estado::fechado;
  // EAGAIN only means nothing is there now, so the stream is still open; any other error counts as
  // closed.
  if (r < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? Estado::aberto : Estado::fechado;
  buf_.append(bloco, std::size_t(r));
  return Estado::aberto;
}

std::optional<Quadro> Acumulador::proximo() {
  if (invalido_ || buf_.size() - inicio_ < CABECALHO) return std::nullopt;
  std::uint32_t n;
  std::memcpy(&n, buf_.data() + inicio_, 4);
  // After a bad length the stream can no longer be split into frames, so invalido_ stays set and
  // both ler and proximo refuse from then on.
  if (n < 1 || n - 1 > limite_) {
    invalido_ = true;
    return std::nullopt;
  }
  // Waits until the 4 length bytes plus n bytes (type and data) are all buffered.
  if (buf_.size() - inicio_ < 4 + std::size_t(n)) return std::nullopt;
  Quadro q{buf_[inicio_ + 4], buf_.substr(inicio_ + CABECALHO, n - 1)};
  // Consumed bytes are only skipped here, so several frames from one read are taken without moving
  // memory; ler erases them before it reads again.
  inicio_ += 4 + std::size_t(n);
  return q;
}

}  // namespace varsolin::linux_
