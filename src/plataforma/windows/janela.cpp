#include "plataforma/janela.h"

namespace varsolin {

// The WebView2 shell is not built yet.
Resultado<std::shared_ptr<Janela>> criarJanela(const OpcoesJanela&) {
  return falha("Não consegui abrir a janela. Esta versão para Windows ainda não tem janela.");
}

bool janelaDisponivel() { return false; }

}  // namespace varsolin
