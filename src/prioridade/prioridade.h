#pragma once
// Route priority: an order of the links, main link first, turned into fixed interface
// metrics (5, 10, 15...) for IPv4 and IPv6. The adapter's own setting is recorded
// before its first change, in "internets.json", so that it can be put back.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/erro.h"
#include "plataforma/metrica.h"
#include "rede/links.h"

namespace varsolin {

struct metricaOriginal {
  bool Automatica = false;
  std::uint32_t Metrica = 0;
  bool operator==(const metricaOriginal&) const = default;
};

// The OS operations the manager uses; tests put their own in place of the platform's.
struct SistemaMetricas {
  std::function<Resultado<MetricaInterface>(std::uint64_t, Familia)> ler = lerMetrica;
  std::function<Resultado<>(std::uint64_t, Familia, MetricaInterface)> gravar = gravarMetrica;
  std::function<Resultado<std::vector<Adaptador>>()> adaptadores = listarAdaptadores;
};

// No lock of its own: callers hold the application lock.
class Prioridade {
 public:
  std::filesystem::path arquivo;
  std::vector<std::string> Ordem;                   // link ids, main link first
  std::map<std::string, metricaOriginal> Original;  // "id/4", "id/6"; byte order
  SistemaMetricas sistema;

  // Stable sort into priority order.
  void ordenar(std::vector<infoLink>& links) const;
  void tornarPrincipal(const std::string& id, const std::vector<infoLink>& links);
  // Takes the links in priority order.
  void aplicar(const std::vector<infoLink>& links);
  // Fails only when the adapter list cannot be read; then nothing changes.
  Resultado<> restaurar();
  // A failure is only logged.
  void salvar() const;
  std::string json() const;
};

// Never fails: a missing or bad file gives an empty manager.
Prioridade novaPrioridade(const std::filesystem::path& arquivo);
// The same from the file's text, without a file to save to.
Prioridade prioridadeDeTexto(std::string_view texto);

std::string chaveOriginal(const std::string& id, Familia familia);

}  // namespace varsolin
