#pragma once
// The PC's links: adapters that are up with an IPv4 address and a gateway.
#include <cstdint>
#include <string>
#include <vector>

#include "base/endereco.h"
#include "base/erro.h"

namespace varsolin {

struct infoLink {
  std::string id;            // adapter name (GUID on Windows, interface name on Linux)
  std::uint64_t luid = 0;    // key of per-link state
  std::uint32_t indice = 0;  // IPv4 interface index, to tie sockets to the adapter
  Ipv4 ip = 0;
  std::string nome;  // display name, numbered when repeated
  std::string tipo;  // "cabo", "wifi" or "celular"
  std::uint32_t metrica = 0;
  bool operator==(const infoLink&) const = default;
};

}  // namespace varsolin
