#pragma once
// The stand-in's WireGuard form (VARSOLIN_SUBSTITUTO=wireguard): wireguard-go runs the
// document's adapter with the document's keys, peer, MTU and keepalive. The real
// engine picks the game's connections by process; the stand-in cannot, so the caller
// names the destinations that go through the tunnel.
#include <string>

namespace substituto {

// One log line: level ("INFO", "WARN", "FATAL") and text.
using Registro = void (*)(const char* nivel, const std::string& texto);

// Runs until SIGTERM or SIGINT, or until wireguard-go ends. rotas: CIDRs separated by
// commas, routed into the adapter. Returns the exit status.
int rodarWireguard(const std::string& config, const std::string& rotas, Registro linha);

}  // namespace substituto
