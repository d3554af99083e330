#pragma once
// The stand-in's virtual adapter and proxy listener (platform file: linux/ or windows/).
#include <string>

namespace substituto {

// Creates the adapter with the address ("a.b.c.d/n") and brings it up; it lives as
// long as the process. Empty on success, else the reason.
std::string criarAdaptador(const std::string& nome, const std::string& endereco);

// Listens on ip:porta over TCP for the process's life, as the proxy test form's mixed
// inbound does. Connections wait in the queue and are never served: the stand-in
// carries no traffic. Empty on success, else the reason.
std::string escutarProxy(const std::string& ip, int porta);

// Standard output passes bytes unchanged (no CR added on Windows).
void prepararSaida();

}  // namespace substituto
