// Entry point: data folder, log, single instance, command line, then the program.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/acoes.h"
#include "app/app.h"
#include "app/inicio.h"
#include "app/interface.h"
#include "app/troca.h"
#include "base/arquivos.h"
#include "base/log.h"
#include "plataforma/janela.h"
#include "plataforma/sistema.h"
#include "prioridade/prioridade.h"

using namespace varsolin;

namespace {
// Background tasks may still run: flush and leave without running destructors.
[[noreturn]] void sair(int status) {
  std::fflush(stdout);
  fecharLog();
  std::_Exit(status);  // quick_exit is missing from mingw-w64's runtime; no handlers are registered
}
}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> palavras(argv, argv + argc);
  Linha linha = interpretarLinha(palavras);
  // The window and the start-up messages get a process of their own without any
  // privilege, started before anything secret is read.
  if (linha.acao == Linha::Acao::normal) separarJanela();

  Pastas pastas = pastasDe(pastaBaseDados());
  migrarPasta(pastas.antiga, pastas.dados);
  if (!criarPastas(pastas.dados)) {
    aviso("Não consegui criar a pasta " + pastas.dados.string());
    sair(0);
  }
  iniciarLog(pastas.dados / "varsolin.log");

  if (linha.acao == Linha::Acao::ativar) sair(acaoAtivar(pastas.dados, linha.codigo));
  if (linha.acao == Linha::Acao::restaurarRede)
    sair(acaoRestaurarRede(novaPrioridade(pastas.dados / "internets.json")));

  // A normal start protects the game, which takes a network privilege: say which one is
  // missing before anything starts, rather than fail later and silently.
  if (linha.acao == Linha::Acao::normal)
    if (auto falta = privilegioQueFalta(); !falta.empty()) {
      logf("%s", falta);
      aviso(falta);
      sair(0);
    }

  if (!instanciaUnica() && !(linha.atualizado && esperarInstancia(std::chrono::seconds(30)))) {
    aviso("O Varsolin já está aberto.");
    sair(0);
  }

  // A request to stop from here on waits for the window's loop, which runs the shutdown;
  // before, the default action would end the process with the route metrics changed.
  if (linha.acao == Linha::Acao::normal) guardarPedidosDeSaida();
  auto app = novoApp(pastas.dados);

  if (linha.acao == Linha::Acao::testeProxy) sair(acaoTesteProxy(*app));
  if (linha.acao == Linha::Acao::testePing) sair(acaoTestePing(*app));

  // Nothing else touches the object yet; the lock only keeps evento's contract.
  if (linha.atualizado) {
    // The old process may still hold its executable for a moment.
    std::thread([] { limparAntigo(); }).detach();
    std::lock_guard l(app->mu);
    app->evento("ok", "%s atualizado para a versão %s.", NOME, VERSAO);
  }
  std::thread([app] { app->monitorar(); }).detach();
  std::thread([app] { app->vigiarAtualizacoes(); }).detach();
  if (linha.ligar)
    std::thread([app] {
      std::this_thread::sleep_for(std::chrono::seconds(3));
      app->ligar();
    }).detach();

  // The window runs until it is closed or the process is asked to stop; then the
  // system shuts down.
  if (auto r = rodarJanela(app); !r) aviso(r.error().texto);
  sair(0);
}
