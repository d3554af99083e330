// The window runs in the program's own process on Windows (WebView2 already keeps the
// web content in processes of its own).
#include "plataforma/janela.h"

namespace varsolin {

void separarJanela() {}

void guardarPedidosDeSaida() {}

Resultado<std::shared_ptr<Janela>> abrirJanela(const OpcoesJanela& opcoes) { return criarJanela(opcoes); }

}  // namespace varsolin
