#pragma once
// The monitoring pass's rules over plain values: drops and recoveries of links, and
// the relay service moving the game to its other server.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "rede/duplicador.h"

namespace varsolin {

struct NovoEvento {
  std::string tipo, texto;
  bool conta = false;  // a drop or a change of server that goes into the counts
  bool operator==(const NovoEvento&) const = default;
};

struct Apuracao {
  std::vector<NovoEvento> eventos;              // in the order they are added
  std::map<std::uint64_t, std::string> status;  // the new statusAntes
};

// Only changes between two passes that both see protection on give events; a drop
// counts only when another link still answers. Names come from nomes (by LUID).
Apuracao apurarQuedas(const std::vector<resumoLink>& resumo,
                      const std::map<std::uint64_t, std::string>& antes,
                      const std::map<std::uint64_t, std::string>& nomes, bool ligado);

// The event of a change of relay server (counted only with protection on); none when
// the server is the same.
std::optional<NovoEvento> apurarTroca(int antes, int agora, bool ligado);

}  // namespace varsolin
