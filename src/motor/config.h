#pragma once
// The engine's configuration document: the whole routing policy in one JSON text.
#include <cstdint>
#include <string>

#include "base/erro.h"
#include "conta/conta.h"

namespace varsolin {

// Protection form (proxy false): the virtual adapter takes the PC's routes and the game's
// TCP goes into the tunnel. Proxy test form (proxy true): a mixed proxy on
// 127.0.0.1:2080 sends everything into the tunnel. The WireGuard peer is the
// duplicator's local socket at 127.0.0.1:porta. Same inputs, same bytes.
Resultado<std::string> configMotor(const Conta& conta, std::uint16_t porta, bool proxy);

}  // namespace varsolin
