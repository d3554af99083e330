#include "app/acoes.h"

#include <cstdio>

#include "base/log.h"
#include "plataforma/sistema.h"
#include "prioridade/prioridade.h"

// The modes whose subsystems are not in this build yet say so and fail.
namespace varsolin {

namespace {
int indisponivel(const char* opcao) {
  logf("%s: ainda nao disponivel nesta versao", opcao);
  return 1;
}
}  // namespace

int acaoAtivar(const std::filesystem::path&, const std::string&) { return indisponivel("--ativar"); }

int acaoRestaurarRede(const std::filesystem::path& pasta) {
  Prioridade p = novaPrioridade(pasta / "internets.json");
  if (auto r = p.restaurar(); !r)
    aviso("Não consegui restaurar: " + r.error().texto);
  else
    aviso("Prioridade das internets devolvida para o automático do Windows.");
  return 0;
}

int acaoTesteProxy(const std::filesystem::path&) { return indisponivel("--teste-proxy"); }
int acaoTestePing(const std::filesystem::path&) { return indisponivel("--teste-ping"); }

}  // namespace varsolin
