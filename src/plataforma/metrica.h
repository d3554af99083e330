#pragma once
// The interface metric by which the OS prefers among default routes, per adapter and
// address family. Windows keeps it in the IP interface row; Linux carries it on the
// interface's default routes, and routes that we did not set count as automatic.
#include <cstdint>
#include <string>
#include <vector>

#include "base/endereco.h"
#include "base/erro.h"

namespace varsolin {

struct MetricaInterface {
  bool automatica = false;  // chosen by the OS (or the network's own configuration)
  std::uint32_t metrica = 0;
  bool operator==(const MetricaInterface&) const = default;
};

// Fails when the family is not in use on that adapter (no row, no default route).
Resultado<MetricaInterface> lerMetrica(std::uint64_t luid, Familia familia);
// With automatica false, fixes the metric; with true, gives the choice back to the OS
// at the given metric.
Resultado<> gravarMetrica(std::uint64_t luid, Familia familia, MetricaInterface m);

struct Adaptador {
  std::string id;    // adapter name: GUID on Windows, interface name on Linux
  std::string nome;  // display name; may be empty
  std::uint64_t luid = 0;
};

// Every adapter of the PC, those that are down included.
Resultado<std::vector<Adaptador>> listarAdaptadores();

}  // namespace varsolin
