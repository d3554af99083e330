#pragma once
// The stand-in's virtual adapter (platform file: linux/ or windows/).
#include <string>

namespace substituto {

// Creates the adapter with the address ("a.b.c.d/n") and brings it up; it lives as
// long as the process. Empty on success, else the reason.
std::string criarAdaptador(const std::string& nome, const std::string& endereco);

// Standard output passes bytes unchanged (no CR added on Windows).
void prepararSaida();

}  // namespace substituto
