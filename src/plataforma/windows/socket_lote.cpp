#include "plataforma/socket.h"

// Windows has no recvmmsg/sendmmsg: one datagram per call, which the callers accept.
namespace varsolin {

Resultado<std::size_t> SocketUdp::receberLote(std::span<Datagrama> lote) const {
  if (lote.empty()) return std::size_t(0);
  auto r = receber(lote[0].buffer, lote[0].origem);
  // The wait set by limitarEspera ran out (the timed receive's "timeout" has no OS code).
  if (!r && limiteMs_ > 0 && r.error().codigo == 0 && !foiFechado()) return std::size_t(0);
  if (!r) return falha(r.error());
  lote[0].tamanho = *r;
  return std::size_t(1);
}

std::size_t SocketUdp::enviarLote(std::span<const Datagrama> lote, Endereco destino) const {
  std::size_t total = 0;
  for (auto& d : lote)
    if (enviar(d.buffer.first(d.tamanho), destino)) total++;
  return total;
}

}  // namespace varsolin
