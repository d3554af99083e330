#include "adaptador.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace substituto {

// The stand-in carries no Windows adapter driver: it fails the way the engine does
// when it cannot create its adapter.
std::string criarAdaptador(const std::string&, const std::string&) {
  return "o substituto nao cria adaptadores no Windows";
}

void prepararSaida() { _setmode(_fileno(stdout), _O_BINARY); }

}  // namespace substituto
