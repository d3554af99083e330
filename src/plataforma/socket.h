#pragma once
// UDP sockets over IPv4. A socket may be shared by several threads: fechar() wakes a
// reader blocked in receber() and makes later calls fail, but the descriptor itself
// is released only by the destructor, so its number is never reused under a thread
// that still holds the object (keep it in a shared_ptr across threads).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "base/endereco.h"
#include "base/erro.h"

namespace varsolin {

// One entry of a batch: the buffer, how many bytes of it hold the datagram, its source
// and whether it was longer than the buffer and arrived cut (on receive).
struct Datagrama {
  std::span<std::uint8_t> buffer;
  std::size_t tamanho = 0;
  Endereco origem;
  bool cortado = false;
};

// What prepararRajadas obtained: the buffer sizes the system reports, and whether it
// tells this socket's drops (perdidos).
struct BuffersSocket {
  int recepcao = 0;
  int envio = 0;
  bool contaPerdas = false;
};
inline constexpr std::size_t MAX_LOTE = 64;

// Receive buffers described to the system once. A receive over it prepares again only
// the entries that the previous one filled, so a batch of one costs as little as a
// plain receive; a loop that reads into the same buffers keeps one for its life. The
// entries' buffers must stay the same while it exists.
class LoteRecepcao {
 public:
  explicit LoteRecepcao(std::span<Datagrama> lote);
  ~LoteRecepcao();
  LoteRecepcao(const LoteRecepcao&) = delete;
  LoteRecepcao& operator=(const LoteRecepcao&) = delete;
  std::span<Datagrama> entradas() const { return lote_; }
  struct Sistema;  // the system's description, defined by each platform

 private:
  friend class SocketUdp;
  std::span<Datagrama> lote_;
  std::unique_ptr<Sistema> sistema_;
};

class SocketUdp {
 public:
  SocketUdp() = default;
  ~SocketUdp();
  SocketUdp(SocketUdp&& o) noexcept;
  SocketUdp& operator=(SocketUdp&& o) noexcept;
  SocketUdp(const SocketUdp&) = delete;
  SocketUdp& operator=(const SocketUdp&) = delete;

  // Binds to ip:porta (porta 0: the system picks). With an interface index, the
  // socket's unicast traffic is tied to that interface (IP_UNICAST_IF, set before
  // the bind).
  static Resultado<SocketUdp> abrir(Ipv4 ip, std::uint16_t porta,
                                    std::optional<std::uint32_t> interface = std::nullopt);

  // A socket connected to one peer through the system's ordinary routing (bound to
  // any address, port picked by the system); it receives only from that peer.
  static Resultado<SocketUdp> conectar(Endereco destino);

  bool aberto() const { return fd_ != invalido && !fechado_.load(std::memory_order_relaxed); }
  std::uint16_t porta() const;
  Resultado<std::size_t> enviar(std::span<const std::uint8_t> dados, Endereco destino) const;
  // Blocks until a datagram arrives; fails with fechadoErro() once fechar() ran.
  Resultado<std::size_t> receber(std::span<std::uint8_t> buffer, Endereco& origem) const;
  // Blocks at most the given milliseconds; a timeout fails with codigo 0 and text "timeout".
  Resultado<std::size_t> receber(std::span<std::uint8_t> buffer, Endereco& origem, int limiteMs) const;
  // Batched forms for the hot paths. receberLote blocks for the first datagram only and
  // takes whatever else is already queued, up to lote.size(); it returns how many
  // entries it filled. enviarLote sends the first `tamanho` bytes of each entry to one
  // destination and returns how many went out. Neither allocates.
  Resultado<std::size_t> receberLote(std::span<Datagrama> lote) const;
  Resultado<std::size_t> receberLote(LoteRecepcao& lote) const;
  std::size_t enviarLote(std::span<const Datagrama> lote, Endereco destino) const;
  // The same batch on each of several sockets, described to the system once; returns how
  // many datagrams went out in all.
  static std::size_t enviarLoteEm(std::span<const std::shared_ptr<SocketUdp>> sockets,
                                  std::span<const Datagrama> lote, Endereco destino);
  // From now on the wait for a first datagram lasts at most `limite` (0: no limit):
  // receberLote then returns 0 entries and the untimed receber fails. It costs a busy
  // reader nothing, unlike a poll before every read. Call before readers start.
  Resultado<> limitarEspera(std::chrono::milliseconds limite);
  // Asks for receive and send buffers of `bytes` each, so that bursts wait in the queue
  // instead of being dropped: the forcing variant where the process may, else the
  // largest the system allows. Also has the system count what it still drops, where it
  // can (Linux). Call before readers start.
  BuffersSocket prepararRajadas(int bytes);
  // Datagrams the system dropped on receive for lack of room, as last reported with a
  // batch (cumulative); 0 where the system does not tell.
  std::uint32_t perdidos() const { return perdidos_.load(std::memory_order_relaxed); }
  void fechar();
  bool foiFechado() const { return fechado_.load(std::memory_order_relaxed); }

  static constexpr std::intptr_t invalido = -1;
  std::intptr_t nativo() const { return fd_; }

 private:
  std::intptr_t fd_ = invalido;  // int on Linux, SOCKET on Windows
  std::atomic<bool> fechado_{false};
  int limiteMs_ = 0;          // see limitarEspera
  bool contaPerdas_ = false;  // see prepararRajadas
  mutable std::atomic<std::uint32_t> perdidos_{0};
  [[maybe_unused]] void* evento_ =
      nullptr;  // Windows: the socket's event, also set by fechar(); unused on Linux
};

// The option value that ties a socket to an interface: the index in network order.
inline std::uint32_t valorUnicastIf(std::uint32_t indice) {
  return std::uint32_t(indice >> 24 | (indice >> 8 & 0xFF00) | (indice << 8 & 0xFF0000) | indice << 24);
}

}  // namespace varsolin
