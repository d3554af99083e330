#pragma once
// The relay stand-in as both servers, on two new addresses of the bench's internet side.
#include <memory>
#include <vector>

#include "apoio/bancada.h"
#include "rele_ficticio.h"

namespace teste {

inline std::unique_ptr<rele::ReleFicticio> releNaBancada(Bancada& b, std::vector<rele::Codigo> codigos = {}) {
  rele::Opcoes o;
  o.codigos = std::move(codigos);
  for (auto& e : o.enderecos) {
    auto ip = b.novoServidor();
    if (!ip) return nullptr;
    e = {*ip, varsolin::protocolo::PORTA_RELE};
  }
  std::unique_ptr<rele::ReleFicticio> r;
  if (!b.executar(b.internet(), [&] {
        if (auto i = rele::ReleFicticio::iniciar(o)) r = std::move(*i);
      }))
    return nullptr;
  return r;
}

}  // namespace teste
