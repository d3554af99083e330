/*
 * Records the binding, then injects its page function into the current page and into every later
 * page.
 */
#include "plataforma/janela.h"

namespace varsolin {

void Janela::vincular(const std::string& nome, FuncaoLigada f) {
  ligacoes.vincular(nome, std::move(f));
  injetar(Ligacoes::scriptNome(nome));
}

}  // namespace varsolin
