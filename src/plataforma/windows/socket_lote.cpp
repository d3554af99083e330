#include "plataforma/socket.h"

// Windows has no sendmmsg: one datagram per call, which the callers accept.
namespace varsolin {

// One datagram per receive here: there is nothing to describe ahead.
struct LoteRecepcao::Sistema {};

LoteRecepcao::LoteRecepcao(std::span<Datagrama> lote) : lote_(lote) {}

LoteRecepcao::~LoteRecepcao() = default;

Resultado<std::size_t> SocketUdp::receberLote(LoteRecepcao& lote) const { return receberLote(lote.lote_); }

std::size_t SocketUdp::enviarLote(std::span<const Datagrama> lote, Endereco destino) const {
  std::size_t total = 0;
  for (auto& d : lote)
    if (enviar(d.buffer.first(d.tamanho), destino)) total++;
  return total;
}

std::size_t SocketUdp::enviarLoteEm(std::span<const std::shared_ptr<SocketUdp>> sockets,
                                    std::span<const Datagrama> lote, Endereco destino) {
  std::size_t total = 0;
  for (const auto& s : sockets) total += s->enviarLote(lote, destino);
  return total;
}

}  // namespace varsolin
