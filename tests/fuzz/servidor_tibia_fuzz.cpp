// "servidor-tibia.txt": an address and port and nothing else. What is read must print
// and read back the same.
#include <cstdint>
#include <string_view>

#include "jogo/jogo.h"

using namespace varsolin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t n) {
  auto e = lerServidorTibia(std::string_view(reinterpret_cast<const char*>(dados), n));
  if (!e) return 0;
  auto de_novo = lerServidorTibia(paraTexto(*e));
  if (!de_novo || de_novo->ip != e->ip || de_novo->porta != e->porta) __builtin_trap();
  return 0;
}
