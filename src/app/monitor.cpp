/*
 * Turns each monitoring pass into state and events. App::monitorar calls passo once a second with
 * a rising counter. passo gathers the links, and on even passes the game's state, before it takes
 * mu. Under mu it reorders the links and applies their priorities, keeps their names, and, when a
 * duplicator exists, derives events. apurarQuedas and apurarTroca compare the previous pass's
 * values (statusAntes, servidorAntes) with the new ones. Counted events update stats, which are
 * saved on each one.
 */
#include "app/monitor.h"

#include <thread>

#include "app/app.h"
#include "base/log.h"

namespace varsolin {

namespace {
constexpr std::string_view ATIVA = "ativa";

std::string nomeDe(const std::map<std::uint64_t, std::string>& nomes, std::uint64_t luid,
                   const std::string& reserva = {}) {
  auto it = nomes.find(luid);
  // The fallback is used when the LUID has never been named, for example the link's own name on
  // the pass that first sees it.
  return it != nomes.end() ? it->second : reserva;
}
}  // namespace

Apuracao apurarQuedas(const std::vector<resumoLink>& resumo,
                      const std::map<std::uint64_t, std::string>& antes,
                      const std::map<std::uint64_t, std::string>& nomes, bool ligado) {
  Apuracao a;
  std::vector<std::string> ativas;
  for (const auto& r : resumo) {
    // Every link's status is recorded even with protection off. Turning protection on therefore
    // compares only against the pass just before, rather than reporting every link as newly
    // connected.
    a.status[r.info.luid] = r.status;
    if (r.status == ATIVA) ativas.push_back(nomeDe(nomes, r.info.luid, r.info.nome));
  }
  if (!ligado) return a;
  // A drop is a link that was "ativa" and is now absent or has another status. With links 1 and 2
  // both "ativa" before and only 2 "ativa" now, one counted event names 2 as the one the player
  // continued on. With no link left active, the event is not counted.
  for (const auto& [luid, st] : antes) {
    if (st != ATIVA) continue;
    auto agora = a.status.find(luid);
    if (agora != a.status.end() && agora->second == ATIVA) continue;
    auto nome = nomeDe(nomes, luid);
    if (!ativas.empty())
      a.eventos.push_back(
          {"queda", formatar("%s caiu. Você continuou pelo %s.", nome, ativas.front()), true});
    else
      a.eventos.push_back({"queda", formatar("%s caiu e não sobrou outra internet.", nome), false});
  }
  // Connections are added after all drops. They cover links that are "ativa" now but were not
  // before, including links never seen.
  for (const auto& r : resumo) {
    if (r.status != ATIVA) continue;
    auto it = antes.find(r.info.luid);
    if (it != antes.end() && it->second == ATIVA) continue;
    a.eventos.push_back({"ok", formatar("%s conectada.", nomeDe(nomes, r.info.luid, r.info.nome)), false});
  }
  return a;
}

std::optional<NovoEvento> apurarTroca(int antes, int agora, bool ligado) {
  if (antes == agora) return std::nullopt;
  // Servers are shown counting from one: 0 to 1 reads "do servidor 1 para o servidor 2".
  return NovoEvento{
      "queda", formatar("O jogo passou do servidor %s para o servidor %s.", antes + 1, agora + 1), ligado};
}

FontesMonitor fontesDoSistema() {
  FontesMonitor f;
  f.links = listarLinks;
  f.tibia = situacaoTibia;
  f.emUso = emUsoNoWindows;
  return f;
}

void App::verificarQuedas(const std::vector<resumoLink>& resumo) {
  auto a = apurarQuedas(resumo, statusAntes, nomes, estado == LIGADO);
  for (auto& e : a.eventos) {
    if (e.conta) {
      quedas++;
      stats.Quedas++;
      stats.salvar();
    }
    juntar(e.tipo, std::move(e.texto));
  }
  statusAntes = std::move(a.status);
}

void App::passo(std::uint64_t n, InstanteApp agora, std::time_t parede) {
  // The slow calls come before the lock.
  std::vector<infoLink> lista;
  if (auto l = fontes.links())
    lista = std::move(*l);
  else
    logf("listando internets: %v", l.error());
  SituacaoTibia jogo;  // odd passes leave the game unexamined
  // n starts at 0, so the first pass and every other pass after it (about every two seconds)
  // examine the game.
  if (n % 2 == 0) jogo = fontes.tibia();

  std::lock_guard l(mu);
  prio.ordenar(lista);
  prio.aplicar(lista);
  infos = std::move(lista);
  emUso = fontes.emUso(infos);
  // An empty state, as on odd passes, keeps the last known one.
  if (!jogo.estado.empty()) tibia = jogo.estado;
  anotarServidorTibia(jogo.servidor);
  contarTempo(agora, parede);
  // Names are never removed, so a link that vanished still has its name for the drop message.
  for (const auto& i : infos) nomes[i.luid] = i.nome;
  // Without a duplicator, statusAntes and servidorAntes keep their last values.
  if (!dup) return;
  dup->atualizar(infos);
  verificarQuedas(dup->resumo());
  int atual = dup->servidorAtual().atual;
  if (auto e = apurarTroca(servidorAntes, atual, estado == LIGADO)) {
    if (e->conta) {
      stats.Trocas++;
      stats.salvar();
    }
    juntar(e->tipo, std::move(e->texto));
  }
  // Stored on every pass, so a change is reported only once.
  servidorAntes = atual;
}

void App::monitorar() {
  for (std::uint64_t n = 0;; n++) {
    passo(n);
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

void App::tornarPrincipal(const std::string& id) {
  std::lock_guard l(mu);
  // The same order passo uses: mark the chosen link, sort, then apply. No event is added when no
  // link has that id.
  prio.tornarPrincipal(id, infos);
  prio.ordenar(infos);
  prio.aplicar(infos);
  for (const auto& i : infos)
    if (i.id == id) evento("info", "%s agora é a internet principal.", i.nome);
}

}  // namespace varsolin
