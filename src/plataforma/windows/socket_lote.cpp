#include "plataforma/socket.h"

// Windows has no sendmmsg: one datagram per call, which the callers accept.
namespace varsolin {

std::size_t SocketUdp::enviarLote(std::span<const Datagrama> lote, Endereco destino) const {
  std::size_t total = 0;
  for (auto& d : lote)
    if (enviar(d.buffer.first(d.tamanho), destino)) total++;
  return total;
}

}  // namespace varsolin
