// Feeds arbitrary datagrams to the relay classification and readers.
#include <cstdint>
#include <span>

#include "protocolo/rele.h"

using namespace varsolin;
using namespace varsolin::protocolo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t n) {
  if (n < 1) return 0;
  // The first byte picks the source: one of the two servers or a stranger.
  const Endereco servidores[] = {{0x0A000001, PORTA_RELE}, {0x0A000002, PORTA_RELE}};
  Endereco origem = dados[0] % 3 == 2 ? Endereco{0x0A000001, 1} : servidores[dados[0] % 3];
  std::span<const std::uint8_t> d(dados + 1, n - 1);
  auto c = classificarDatagrama(d, origem, servidores);
  if (c.classe != Classe::ignorar && (c.servidor < 0 || c.servidor > 1)) __builtin_trap();
  if (c.classe == Classe::pong) {
    auto p = lerPong(d);
    if (p.comIP && !p.informa) __builtin_trap();
  }
  if (c.classe == Classe::respostaMedida) (void)lerRespostaMedida(d);
  if (auto corpo = corpoRespostaAtivacao(d); corpo && corpo->size() + 4 != d.size()) __builtin_trap();
  if (std::string_view(reinterpret_cast<const char*>(d.data()), d.size()).find(':') != std::string_view::npos)
    (void)lerEndereco(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
  return 0;
}
