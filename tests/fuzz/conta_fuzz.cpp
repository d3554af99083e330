// "conta.json" as stored on disk, which anything may have changed. What decodes must
// encode and decode again to the same record.
#include <cstdint>
#include <string_view>

#include "conta/conta.h"

using namespace varsolin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t n) {
  auto c = decodificarConta(std::string_view(reinterpret_cast<const char*>(dados), n));
  if (!c) return 0;
  auto d = decodificarConta(codificarConta(*c));
  if (!d || d->Codigo != c->Codigo || d->Nome != c->Nome || d->Email != c->Email || d->ID != c->ID ||
      d->Endereco != c->Endereco || d->ChaveServidor != c->ChaveServidor || d->Segredo != c->Segredo)
    __builtin_trap();
  return 0;
}
