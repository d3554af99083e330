#include "app/acoes.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "app/app.h"
#include "base/arquivos.h"
#include "base/configuracao.h"
#include "base/log.h"
#include "conta/ativacao.h"
#include "motor/config.h"
#include "motor/motor.h"
#include "plataforma/sistema.h"
#include "prioridade/prioridade.h"
#include "rede/links.h"

namespace varsolin {

// One line on standard output: whether an account came back, then the enrolment's or
// the save's error, or <nil>.
int acaoAtivar(const std::filesystem::path& pasta, const std::string& codigo) {
  // The same parsed list as the duplicator's, so server numbers mean the same.
  std::vector<std::string> servidores;
  for (const auto& e : configuracao::servidores()) servidores.push_back(paraTexto(e));
  auto conta = ativar(codigo, servidores);
  std::optional<Erro> erro;
  if (!conta)
    erro = conta.error();
  else if (auto s = conta->salvar(pasta / "conta.json"); !s)
    erro = s.error();
  escreverSaida(stdout, formatar("ativar: %v %v\n", conta.has_value(), erro));
  return 0;
}

int acaoRestaurarRede(Prioridade p) {
  if (auto r = p.restaurar(); !r)
    aviso("Não consegui restaurar: " + r.error().texto);
  else
    aviso("Prioridade das internets devolvida para o automático do Windows.");
  return 0;
}

namespace {

// Without an account the diagnostics only say how to get one.
bool semConta(App& app, std::shared_ptr<Duplicador>& dup, std::optional<Conta>* conta = nullptr) {
  std::lock_guard l(app.mu);
  if (!app.conta) {
    escreverSaida(stdout, "ative antes com --ativar CODIGO\n");
    return true;
  }
  dup = app.dup;
  if (conta) *conta = app.conta;
  return false;
}

// Hands the links to the duplicator; false when they could not be listed (logged).
bool darLinks(Duplicador& dup) {
  auto links = listarLinks();
  if (!links) {
    logf("%v", links.error());
    return false;
  }
  dup.atualizar(*links);
  return true;
}

}  // namespace

int acaoTesteProxy(App& app) {
  std::shared_ptr<Duplicador> dup;
  std::optional<Conta> conta;
  if (semConta(app, dup, &conta)) return 0;
  // The account is there but its duplicator could not be made (already logged).
  if (!dup || !darLinks(*dup)) return 1;
  auto config = configMotor(*conta, dup->porta(), true);
  if (!config) {
    logf("%v", config.error());
    return 1;
  }
  auto motor = iniciarMotor(app.pasta, *config);
  if (!motor) {
    logf("%v", motor.error());
    return 1;
  }
  escreverSaida(stdout, "proxy em 127.0.0.1:2080; Ctrl+C para sair\n");
  std::fflush(stdout);
  // Ctrl+C ends the process, and the engine with it (it is tied to our life). An engine
  // that ends first leaves no proxy to test, so the diagnostic fails instead of going on.
  while (!(*motor)->fim.esperarPor(std::chrono::seconds(2))) {
    for (const auto& r : dup->resumo())
      escreverSaida(stdout,
                    formatar("%s %s %s ping=%d\n", r.info.nome, textoIp(r.info.ip), r.status, r.ping));
    // Standard output may be a pipe, and the process ends by a signal.
    std::fflush(stdout);
  }
  logf("o motor parou: %s", (*motor)->ultimaLinha());
  return 1;
}

int acaoTestePing(App& app) {
  std::shared_ptr<Duplicador> dup;
  if (semConta(app, dup)) return 0;
  // The account is there but its duplicator could not be made (already logged).
  if (!dup || !darLinks(*dup)) return 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(5500));
  for (const auto& r : dup->resumo())
    escreverSaida(stdout, formatar("%s (%s, %s): %s, ping %d ms, historico %v\n", r.info.nome,
                                   textoIp(r.info.ip), r.info.tipo, r.status, r.ping, r.hist));
  return 0;
}

}  // namespace varsolin
