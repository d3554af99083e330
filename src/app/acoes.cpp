#include "app/acoes.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "app/app.h"
#include "base/configuracao.h"
#include "base/log.h"
#include "conta/ativacao.h"
#include "plataforma/sistema.h"
#include "prioridade/prioridade.h"
#include "rede/links.h"

// The modes whose subsystems are not in this build yet say so and fail.
namespace varsolin {

namespace {
int indisponivel(const char* opcao) {
  logf("%s: ainda nao disponivel nesta versao", opcao);
  return 1;
}
}  // namespace

// One line on standard output: whether an account came back, then the enrolment's or
// the save's error, or <nil>.
int acaoAtivar(const std::filesystem::path& pasta, const std::string& codigo) {
  auto servidores = configuracao::lista(configuracao::relays);
  auto conta = ativar(codigo, servidores);
  std::optional<Erro> erro;
  if (!conta)
    erro = conta.error();
  else if (auto s = conta->salvar(pasta / "conta.json"); !s)
    erro = s.error();
  std::printf("%s\n", formatar("ativar: %v %v", conta.has_value(), erro).c_str());
  return 0;
}

int acaoRestaurarRede(const std::filesystem::path& pasta) {
  Prioridade p = novaPrioridade(pasta / "internets.json");
  if (auto r = p.restaurar(); !r)
    aviso("Não consegui restaurar: " + r.error().texto);
  else
    aviso("Prioridade das internets devolvida para o automático do Windows.");
  return 0;
}

// Without an account the diagnostics only say how to get one.
bool semConta(App& app, std::shared_ptr<Duplicador>& dup) {
  std::lock_guard l(app.mu);
  if (!app.conta) {
    std::printf("ative antes com --ativar CODIGO\n");
    return true;
  }
  dup = app.dup;
  return false;
}

int acaoTesteProxy(App& app) {
  std::shared_ptr<Duplicador> dup;
  if (semConta(app, dup)) return 0;
  return indisponivel("--teste-proxy");
}

int acaoTestePing(App& app) {
  std::shared_ptr<Duplicador> dup;
  if (semConta(app, dup)) return 0;
  // The account is there but its duplicator could not be made (already logged).
  if (!dup) return 1;
  auto links = listarLinks();
  if (!links) {
    logf("%v", links.error());
    return 1;
  }
  dup->atualizar(*links);
  std::this_thread::sleep_for(std::chrono::milliseconds(5500));
  for (const auto& r : dup->resumo())
    std::printf("%s", formatar("%s (%s, %s): %s, ping %d ms, historico %v\n", r.info.nome, textoIp(r.info.ip),
                               r.info.tipo, r.status, r.ping, r.hist)
                          .c_str());
  return 0;
}

}  // namespace varsolin
