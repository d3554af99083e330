#pragma once
// The stand-in's WireGuard form (VARSOLIN_SUBSTITUTO=wireguard): wireguard-go runs the
// document's adapter with the document's keys, peer, MTU and keepalive. The document's
// route rule for the game picks connections by process: the stand-in watches the TCP
// connections of the processes it names and routes their destinations into the adapter.
#include <string>

namespace substituto {

// One log line: level ("INFO", "WARN", "FATAL") and text.
using Registro = void (*)(const char* nivel, const std::string& texto);

// Runs until SIGTERM or SIGINT, or until wireguard-go ends. rotas: CIDRs separated by
// commas, routed into the adapter as well (the relay side's peer has no game rule).
// Returns the exit status.
int rodarWireguard(const std::string& config, const std::string& rotas, Registro linha);

}  // namespace substituto
