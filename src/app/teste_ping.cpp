// The ping test: through the protection (best relay ping plus the relay's own
// measurement) against a TCP set-up straight from the main link.
#include "app/teste_ping.h"

#include <thread>

#include "app/app.h"
#include "base/log.h"
#include "base/tempo.h"
#include "protocolo/conexao.h"

namespace varsolin {

int melhorPingRele(const std::vector<resumoLink>& resumo) {
  int melhor = -1;
  for (const auto& r : resumo)
    if (r.status == "ativa" && r.ping >= 0 && (melhor < 0 || r.ping < melhor)) melhor = r.ping;
  return melhor;
}

std::string_view recusaTestePing(bool temServidor, bool temDuplicador, bool temLinks, int melhorPing) {
  // Checked in this order, so a missing game server is reported even when no link exists either.
  if (!temServidor) return TESTE_SEM_SERVIDOR;
  if (!temDuplicador || !temLinks) return TESTE_SEM_INTERNET;
  if (melhorPing < 0) return TESTE_SEM_RESPOSTA;
  return {};
}

TestePingUI resultadoTestePing(const std::string& internet, const std::string& hora, int melhorPing,
                               const Resultado<std::chrono::milliseconds>& peloRele,
                               std::optional<std::chrono::steady_clock::duration> direto) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  TestePingUI t{"pronto", "", -1, -1, internet, hora};
  // The relay figure adds the relay's own measurement to the best ping, for example 25 + 12 = 37.
  // A failed measurement leaves -1.
  if (peloRele) t.Varso = melhorPing + int(peloRele->count());
  if (direto) t.Direto = int(duration_cast<milliseconds>(*direto).count());
  // One sentence only: a relay failure takes precedence over a failed direct connection.
  if (!peloRele)
    t.Erro = "Não deu para medir pelo Varsolin: " + peloRele.error().texto + ".";
  else if (t.Direto == -1)
    t.Erro = "Não consegui conectar direto no servidor do Tibia pela internet " + internet + ".";
  return t;
}

void App::testarPing() {
  infoLink principal;
  Endereco jogo;
  std::shared_ptr<Duplicador> d;
  int melhor = -1;
  {
    std::lock_guard l(mu);
    // One test at a time.
    if (teste.Estado == "medindo") return;
    if (dup) melhor = melhorPingRele(dup->resumo());
    auto recusa = recusaTestePing(alvoTibia.has_value(), dup != nullptr, !infos.empty(), melhor);
    if (!recusa.empty()) {
      // An error result shows its sentence with zero times.
      teste = TestePingUI{"erro", std::string(recusa), 0, 0, "", ""};
      return;
    }
    // infos is non-empty here, since the refusal checked it, and its first entry is taken as the
    // main link.
    principal = infos.front();
    jogo = *alvoTibia;
    d = dup;
    teste = TestePingUI{"medindo", "", 0, 0, principal.nome, ""};
  }
  // The values were copied under mu, so the thread needs no lock to measure. The captured shared
  // pointer keeps the App alive until the thread finishes.
  std::thread([self = shared_from_this(), principal, jogo, d, melhor] {
    self->medirTestePing(principal, jogo, d, melhor);
  }).detach();
}

void App::medirTestePing(infoLink principal, Endereco jogo, std::shared_ptr<Duplicador> d, int melhor) {
  std::string hora = horaDoEvento(horaLocal(std::time(nullptr)));
  // Both at once; each bounded by its own time-outs.
  protocolo::TempoTcp direto;
  // direto is captured by reference and read only after join.
  std::thread t([&] { direto = protocolo::TempoConexao(jogo, dialerDaPlaca(principal)); });
  auto peloRele = d->medirPeloServidor(jogo);
  t.join();
  auto r = resultadoTestePing(principal.nome, hora, melhor, peloRele,
                              direto.ok ? std::optional(direto.tempo) : std::nullopt);
  logf("teste de ping (%s): varsolin %d ms, direto %d ms pela %s %s", paraTexto(jogo), r.Varso, r.Direto,
       principal.nome, r.Erro);
  // The lock is taken only to publish the result, which also ends "medindo" so another test may
  // start.
  std::lock_guard l(mu);
  teste = std::move(r);
}

}  // namespace varsolin
