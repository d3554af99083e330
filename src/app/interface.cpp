/*
 * Builds and runs the program's web window. pagina turns the embedded bytes into the HTML text,
 * and opcoesDaJanela fixes the window's options. prepararJanela binds the page's function names to
 * App methods, then loads the page. rodarJanela creates the window, applies the size hints, calls
 * prepararJanela and blocks in the window's loop; once the loop returns it shuts the App down and
 * then destroys the window, in that order. The bound lambdas share ownership of the App, while
 * fecharJanela reaches the window only through a weak pointer.
 */
#include "app/interface.h"

#include <chrono>
#include <span>
#include <thread>

#include "base/log.h"

namespace varsolin {

std::span<const unsigned char> paginaEmbutida();

std::string pagina() {
  auto b = paginaEmbutida();
  // The size is passed with the data, so the bytes need no terminator and may hold any value.
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

OpcoesJanela opcoesDaJanela(const std::filesystem::path& pasta) {
  OpcoesJanela o;
  o.ferramentas = false;
  o.dados = pasta / "janela";
  o.focoNaPagina = true;
  o.titulo = std::string(NOME);
  o.largura = 1000;
  o.altura = 720;
  o.icone = 1;
  o.centralizada = true;
  return o;
}

void prepararJanela(const std::shared_ptr<Janela>& janela, const std::shared_ptr<App>& app) {
  // In the order the page's table gives them.
  janela->vincular("estado", funcaoLigada([app] { return app->estadoUI(); }));
  janela->vincular("ligar", funcaoLigada([app] { app->ligar(); }));
  janela->vincular("desligar", funcaoLigada([app] { app->desligar(false); }));
  janela->vincular("ativar", funcaoLigada([app](std::string codigo) { app->ativar(codigo); }));
  janela->vincular("entrar",
                   funcaoLigada([app](std::string email, std::string senha) { app->entrar(email, senha); }));
  janela->vincular("cadastrar", funcaoLigada([app](std::string nome, std::string email, std::string senha) {
                     app->cadastrar(nome, email, senha);
                   }));
  janela->vincular(
      "vincular", funcaoLigada([app](std::string email, std::string senha) { app->vincular(email, senha); }));
  janela->vincular("tornarPrincipal", funcaoLigada([app](std::string id) { app->tornarPrincipal(id); }));
  // Sign-out waits for the engine to stop: never on the window's thread.
  janela->vincular("trocarCodigo",
                   funcaoLigada([app] { std::thread([app] { app->trocarCodigo(); }).detach(); }));
  janela->vincular("instalarAtualizacao", funcaoLigada([app] { app->atualizar(); }));
  janela->vincular("testarPing", funcaoLigada([app] { app->testarPing(); }));

  std::weak_ptr<Janela> fraca = janela;
  // Only a weak pointer is captured: the window already owns the App through its bindings, and a
  // strong pointer here would make each keep the other alive. terminar is posted to the window's
  // thread with despachar, and the pointer is locked again there because the window may be gone by
  // the time the task runs.
  app->fecharJanela = [fraca] {
    if (auto j = fraca.lock())
      j->despachar([fraca] {
        if (auto j = fraca.lock()) j->terminar();
      });
  };
  janela->definirHtml(pagina());
  // Wakes the window's loop once a second for the life of the process.
  std::thread([janela] {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      // The empty task only makes the loop turn. This thread holds a shared pointer to the window
      // and never ends.
      janela->despachar([] {});
    }
  }).detach();
}

Resultado<> rodarJanela(const std::shared_ptr<App>& app) {
  auto o = opcoesDaJanela(app->pasta);
  auto criada = abrirJanela(o);
  if (!criada) return falha(criada.error());
  auto janela = *criada;
  // The minimum size hint comes first, then the initial 1000×720 size with no hint.
  janela->tamanho(480, 560, DicaTamanho::minimo);
  janela->tamanho(o.largura, o.altura, DicaTamanho::nenhuma);
  prepararJanela(janela, app);
  janela->rodar();
  // The App is shut down after the loop returns and before the window is destroyed.
  app->encerrar();
  janela->destruir();
  return {};
}

}  // namespace varsolin
