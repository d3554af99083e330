// The ping test's rules as tables, and the application object's refusals.
#include "app/teste_ping.h"

#include <gtest/gtest.h>

#include "apoio/processo.h"
#include "app/app.h"

using namespace varsolin;
using namespace std::chrono_literals;

namespace {

// Builds a link summary that carries only the two fields these tables vary; every other field
// keeps its default.
resumoLink link(const char* status, int ping) {
  resumoLink r;
  r.status = status;
  r.ping = ping;
  return r;
}

}  // namespace

// The best ping is the lowest among links marked "ativa", and a ping of -1 counts as none. So an
// empty list, or one with no such link, gives -1, while 0 is a real ping, as the last row shows.
TEST(TestePing, MelhorPingSoDeLinksAtivos) {
  struct {
    std::vector<resumoLink> resumo;
    int melhor;
  } casos[] = {
      {{}, -1},
      {{link("ativa", 30), link("ativa", 20)}, 20},
      {{link("conectando", 5), link("ativa", 20)}, 20},
      {{link("sem_resposta", 3), link("ativa", 40)}, 40},
      {{link("sem_resposta", 3)}, -1},
      {{link("ativa", -1)}, -1},
      {{link("ativa", 0), link("ativa", 7)}, 0},
  };
  for (const auto& c : casos) EXPECT_EQ(melhorPingRele(c.resumo), c.melhor);
}

// The checks run in a fixed order: a missing game server wins over everything, then a missing
// duplicator or missing links give the no-internet refusal. Only with all three present does a
// best ping of -1 refuse. An empty text lets the test start, as in the last row.
TEST(TestePing, RecusasNaOrdem) {
  struct {
    bool servidor, duplicador, links;
    int melhor;
    std::string_view recusa;
  } casos[] = {
      {false, false, false, -1, TESTE_SEM_SERVIDOR},
      {false, true, true, 20, TESTE_SEM_SERVIDOR},
      {true, false, true, 20, TESTE_SEM_INTERNET},
      {true, true, false, 20, TESTE_SEM_INTERNET},
      {true, false, false, -1, TESTE_SEM_INTERNET},
      {true, true, true, -1, TESTE_SEM_RESPOSTA},
      {true, true, true, 0, ""},
  };
  for (const auto& c : casos)
    EXPECT_EQ(recusaTestePing(c.servidor, c.duplicador, c.links, c.melhor), c.recusa)
        << c.servidor << c.duplicador << c.links << c.melhor;
}

// In the first row, the best relay ping of 20 plus the relay's own 15 ms gives 35, and 12.9 ms
// direct is cut to 12. A relay failure gives Varso -1 and the relay's sentence, which also wins
// when the direct tries fail too.
TEST(TestePing, Resultado) {
  const std::string direto = "Não consegui conectar direto no servidor do Tibia pela internet Wi-Fi.";
  const std::string rele =
      "Não deu para medir pelo Varsolin: o servidor do Varsolin não conseguiu conectar no Tibia.";
  struct {
    const char* nome;
    int melhor;
    Resultado<std::chrono::milliseconds> peloRele;
    std::optional<std::chrono::steady_clock::duration> direto;
    TestePingUI r;
  } casos[] = {
      {"20 + 15, 12.9 ms direct", 20, 15ms, 12900us, {"pronto", "", 35, 12, "Wi-Fi", "09:05"}},
      {"a relay answer of 0", 0, 0ms, 0ns, {"pronto", "", 0, 0, "Wi-Fi", "09:05"}},
      {"the relay fails",
       20,
       falha("o servidor do Varsolin não conseguiu conectar no Tibia"),
       8ms,
       {"pronto", rele, -1, 8, "Wi-Fi", "09:05"}},
      {"the direct tries fail", 20, 15ms, std::nullopt, {"pronto", direto, 35, -1, "Wi-Fi", "09:05"}},
      {"both fail: the relay's sentence alone",
       20,
       falha("o servidor do Varsolin não conseguiu conectar no Tibia"),
       std::nullopt,
       {"pronto", rele, -1, -1, "Wi-Fi", "09:05"}},
  };
  for (const auto& c : casos)
    EXPECT_EQ(resultadoTestePing("Wi-Fi", "09:05", c.melhor, c.peloRele, c.direto), c.r) << c.nome;
}

TEST(TestePing, RecusasDoApp) {
  teste::PastaTemporaria pasta;
  const std::vector<Endereco> servidores{{0x7F000001, 9}, {0x7F000001, 10}};
  auto app = novoApp(pasta.caminho(), servidores);
  auto teste = [&] {
    std::lock_guard l(app->mu);
    return app->teste;
  };
  EXPECT_EQ(teste(), TestePingUI{}) << "nothing before the first test";
  // No game server address is set yet, so the first request is refused before anything else is
  // looked at.
  app->testarPing();
  EXPECT_EQ(teste(), (TestePingUI{"erro", std::string(TESTE_SEM_SERVIDOR), 0, 0, "", ""}));

  infoLink cabo;
  cabo.id = "cabo0";
  cabo.luid = 1;
  cabo.ip = 0x7F000001;
  cabo.nome = "Cabo de rede";
  cabo.tipo = "cabo";
  Conta c;
  c.Codigo = "ABCDEFGH";
  c.ID = 7;
  {
    std::lock_guard l(app->mu);
    // With a game server set, the refusal moves one step on: without an account there is no
    // duplicator yet.
    app->alvoTibia = Endereco{0x0A000005, 7171};
    // A finished result is replaced by a refusal.
    app->teste = {"pronto", "", 35, 12, "Cabo de rede", "09:05"};
  }
  app->testarPing();
  EXPECT_EQ(teste(), (TestePingUI{"erro", std::string(TESTE_SEM_INTERNET), 0, 0, "", ""})) << "no duplicator";
  {
    std::lock_guard l(app->mu);
    // After the account, the next refusal comes only from the empty link list.
    app->usarConta(c);
  }
  app->testarPing();
  EXPECT_EQ(teste().Erro, TESTE_SEM_INTERNET) << "no link";
  {
    std::lock_guard l(app->mu);
    app->infos = {cabo};
  }
  app->testarPing();
  // The link has never reached the relay, so the best ping stays -1.
  EXPECT_EQ(teste().Erro, TESTE_SEM_RESPOSTA) << "the link has not answered the relay";

  // A request while a test runs changes nothing.
  const TestePingUI medindo{"medindo", "", 0, 0, "Cabo de rede", ""};
  {
    std::lock_guard l(app->mu);
    app->teste = medindo;
    // Clearing the target would bring back the no-server refusal if the request were checked, so
    // the unchanged state shows that a running test ignores it.
    app->alvoTibia.reset();
  }
  app->testarPing();
  EXPECT_EQ(teste(), medindo);
  app->encerrar();
}
