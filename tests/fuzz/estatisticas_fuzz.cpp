// "estatisticas.json", the month's counts, which anything may have changed on disk.
// What is read must be written and read again unchanged.
#include <cstdint>
#include <string_view>

#include "app/eventos.h"

using namespace varsolin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t n) {
  auto s = estatisticasDeTexto(std::string_view(reinterpret_cast<const char*>(dados), n));
  auto d = estatisticasDeTexto(s.json());
  if (d.Mes != s.Mes || d.Quedas != s.Quedas || d.Segundos != s.Segundos || d.Trocas != s.Trocas)
    __builtin_trap();
  return 0;
}
