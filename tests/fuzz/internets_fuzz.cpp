// "internets.json", the recorded link order and original metrics. What is read must be
// written and read again unchanged.
#include <cstdint>
#include <string_view>

#include "prioridade/prioridade.h"

using namespace varsolin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t n) {
  auto p = prioridadeDeTexto(std::string_view(reinterpret_cast<const char*>(dados), n));
  auto q = prioridadeDeTexto(p.json());
  if (q.Ordem != p.Ordem || q.Original.size() != p.Original.size()) __builtin_trap();
  for (const auto& [chave, m] : p.Original) {
    auto it = q.Original.find(chave);
    if (it == q.Original.end() || it->second.Automatica != m.Automatica || it->second.Metrica != m.Metrica)
      __builtin_trap();
  }
  return 0;
}
