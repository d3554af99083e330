// The account service's reply body, outside input that reaches the player's screen.
// What decodes must encode and decode again to the same reply.
#include <cstdint>
#include <string_view>

#include "base/json.h"
#include "conta/servico.h"

using namespace varsolin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t n) {
  auto r = decodificarRespostaConta(std::string_view(reinterpret_cast<const char*>(dados), n));
  if (!r) return 0;
  Json j = Json::object();
  for (auto [chave, campo] :
       {std::pair{"codigo", &r->Codigo}, std::pair{"nome", &r->Nome}, std::pair{"email", &r->Email},
        std::pair{"aviso", &r->Aviso}, std::pair{"erro", &r->Erro}})
    if (!campo->empty()) j[chave] = *campo;
  auto d = decodificarRespostaConta(jsonTexto(j, false));
  if (!d || d->Codigo != r->Codigo || d->Nome != r->Nome || d->Email != r->Email || d->Aviso != r->Aviso ||
      d->Erro != r->Erro)
    __builtin_trap();
  return 0;
}
