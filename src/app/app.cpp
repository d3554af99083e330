/*
 * Builds the application object at start-up and keeps the account in use, the remembered game
 * server, events and statistics ticks. novoApp wires the priority manager and statistics from
 * files in the data folder, loads the game server, then passes any account found at start-up to
 * usarConta. usarConta replaces the duplicator whole, closing the old one first. Every method here
 * except novoApp expects its caller to hold mu.
 */
#include "app/app.h"

#include "base/log.h"
#include "base/tempo.h"
#include "jogo/jogo.h"

namespace varsolin {

App::App(std::filesystem::path p, Prioridade pr, std::vector<Endereco> s)
    : pasta(std::move(p)), prio(std::move(pr)), servidores(std::move(s)) {}

std::shared_ptr<App> novoApp(const std::filesystem::path& pasta, std::vector<Endereco> servidores) {
  auto app = std::make_shared<App>(pasta, novaPrioridade(pasta / "internets.json"), std::move(servidores));
  app->stats = carregarEstatisticas(pasta / "estatisticas.json");
  // No other task exists yet, so the lock is taken only to keep usarConta's contract.
  std::lock_guard l(app->mu);
  app->carregarServidorTibia();
  if (auto conta = contaAoIniciar(pasta)) app->usarConta(std::move(*conta));
  return app;
}

void App::usarConta(Conta c) {
  if (dup) {
    // The old duplicator is closed before the new one is made, so two never run for the same
    // account at once.
    dup->fechar();
    dup.reset();
  }
  // The account is kept even when no duplicator can be made below; dup then stays empty.
  conta = std::move(c);
  servidorAntes = 0;
  auto d = novoDuplicador(servidores, conta->ID, conta->token);
  if (!d) {
    logf("duplicador: %v", d.error());
    return;
  }
  dup = std::move(*d);
  // Open the link sockets now rather than at the next monitoring pass.
  if (!infos.empty()) dup->atualizar(infos);
}

std::filesystem::path App::arqServidorTibia() const { return pasta / "servidor-tibia.txt"; }

void App::carregarServidorTibia() { alvoTibia = lerArquivoServidor(arqServidorTibia()); }

void App::anotarServidorTibia(const std::optional<Endereco>& visto) {
  anotarServidor(alvoTibia, visto, arqServidorTibia());
}

void App::juntar(std::string_view tipo, std::string texto) {
  logf("evento: %s", texto);
  juntarEvento(eventos, {horaDoEvento(horaLocal(std::time(nullptr))), std::move(texto), std::string(tipo)});
}

void App::contarTempo(InstanteApp agora, std::time_t parede) {
  // varsolin::contarTempo says whether a save is due; the tick's bookkeeping happens either way.
  if (varsolin::contarTempo(stats, ultimoTick, estado == LIGADO, agora, chaveMes(horaLocal(parede))))
    stats.salvar(agora);
}

}  // namespace varsolin
