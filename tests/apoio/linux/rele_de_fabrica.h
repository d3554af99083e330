#pragma once
// A bench with the relay stand-in on the built-in relay addresses, which live on the
// bench's internet side only: what tests of the program as built talk to. For programs
// that link rele_ficticio (the root tests, the benchmarks).
#include <memory>
#include <vector>

#include "apoio/bancada.h"
#include "base/configuracao.h"
#include "rele_ficticio.h"

namespace teste {

struct BancadaComRele {
  std::unique_ptr<Bancada> bancada;
  std::unique_ptr<rele::ReleFicticio> rele;  // knows the codes given
};

inline varsolin::Resultado<BancadaComRele> bancadaComRele(const std::vector<LinkDaBancada>& links,
                                                          std::vector<rele::Codigo> codigos) {
  auto servidores = varsolin::configuracao::servidores();
  if (servidores.size() != 2) return varsolin::falha("VARSOLIN_RELAYS deve ter dois servidores");
  auto b = Bancada::criar(links);
  if (!b) return varsolin::falha(b.error());
  BancadaComRele r{std::move(*b), nullptr};
  for (auto& s : servidores) {
    auto ip = rodar(
        {"ip", "-n", r.bancada->internet(), "addr", "add", varsolin::textoIp(s.ip) + "/32", "dev", "lo"});
    if (ip.status != 0) return varsolin::falha("ip addr add: " + ip.erros);
  }
  varsolin::Resultado<std::unique_ptr<rele::ReleFicticio>> rele = varsolin::falha("rele nao iniciado");
  auto dentro = r.bancada->executar(r.bancada->internet(), [&] {
    rele::Opcoes o;
    o.enderecos = {servidores[0], servidores[1]};
    o.codigos = std::move(codigos);
    rele = rele::ReleFicticio::iniciar(o);
  });
  if (!dentro) return varsolin::falha(dentro.error());
  if (!rele) return varsolin::falha(rele.error());
  r.rele = std::move(*rele);
  return r;
}

}  // namespace teste
