#include "apoio/tela_programa.h"

namespace teste {
// The Windows program has no window yet.
std::map<std::string, std::string> varsDaTela() { return {}; }
}  // namespace teste
