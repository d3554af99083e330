#pragma once
// Outgoing TCP connections over IPv4, optionally tied to one adapter.
#include <chrono>
#include <cstdint>
#include <optional>

#include "base/endereco.h"
#include "base/erro.h"

namespace varsolin {

// One connected TCP socket; closed by the destructor.
class SocketTcp {
 public:
  SocketTcp() = default;
  explicit SocketTcp(std::intptr_t fd) : fd_(fd) {}
  ~SocketTcp() { fechar(); }
  SocketTcp(SocketTcp&& o) noexcept : fd_(o.fd_) { o.fd_ = invalido; }
  SocketTcp& operator=(SocketTcp&& o) noexcept;
  SocketTcp(const SocketTcp&) = delete;
  SocketTcp& operator=(const SocketTcp&) = delete;

  bool aberta() const { return fd_ != invalido; }
  void fechar();
  Endereco local() const;

  static constexpr std::intptr_t invalido = -1;
  std::intptr_t nativo() const { return fd_; }

 private:
  std::intptr_t fd_ = invalido;  // int on Linux, SOCKET on Windows
};

// A listening TCP socket (local services, servers of tests).
class EscutaTcp {
 public:
  static Resultado<EscutaTcp> abrir(Ipv4 ip, std::uint16_t porta);
  std::uint16_t porta() const;
  // Waits at most limiteMs (-1: no limit); a time-out fails with codigo 0 and "timeout".
  Resultado<SocketTcp> aceitar(int limiteMs = -1) const;

 private:
  SocketTcp socket_;  // owns the listening socket
};

// Makes connections. A plain value: copy it and change the time-out freely.
struct DiscadorTcp {
  std::optional<Ipv4> local;            // bound with port 0 before connecting
  std::optional<std::uint32_t> placa;   // interface index: IP_UNICAST_IF, set before bind and connect
  std::chrono::milliseconds limite{0};  // connection time-out; 0 waits as long as the OS does

  // A time-out fails with codigo 0 and text "timeout".
  Resultado<SocketTcp> conectar(Endereco destino) const;
};

}  // namespace varsolin
