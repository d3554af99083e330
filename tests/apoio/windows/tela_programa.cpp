#include "apoio/tela_programa.h"

#include "apoio/processo.h"

namespace teste {
// WebView2 needs no environment of ours.
std::map<std::string, std::string> varsDaTela() { return {}; }
bool janelaAbre() { return !sobWine(); }
}  // namespace teste
