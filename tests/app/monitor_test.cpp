// The monitoring pass: the drop and server-change rules as tables, then single passes
// of the application object over links and a game given by the test.
#include "app/monitor.h"

#include <gtest/gtest.h>

#include "apoio/processo.h"
#include "apoio/protecao.h"
#include "app/app.h"
#include "base/arquivos.h"
#include "base/log.h"

using namespace varsolin;
using namespace std::chrono_literals;

namespace {

// Sets only luid, status and an optional name. The name matters only when the luid is missing from
// the names map given to apurarQuedas, as in the last table row.
resumoLink r(std::uint64_t luid, const char* status, const char* nome = "") {
  resumoLink x;
  x.info.luid = luid;
  x.info.nome = nome;
  x.status = status;
  return x;
}

// Known names by luid, passed as the third argument of apurarQuedas; a luid not found here takes
// its name from the summary entry.
const std::map<std::uint64_t, std::string> NOMES{{1, "Cabo"}, {2, "Wi-Fi"}, {3, "Celular"}};

}  // namespace

// Each row gives the previous status per luid, the new summary and whether protection is on, and
// expects the events in order.
TEST(Quedas, Tabela) {
  using Status = std::map<std::uint64_t, std::string>;
  struct Caso {
    const char* nome;
    Status antes;
    std::vector<resumoLink> resumo;
    bool ligado;
    // Each event is a type, a text and a flag. In these rows the flag is true only for a drop
    // while another link stays active, the one case counted as a drop.
    std::vector<NovoEvento> eventos;
  } casos[] = {
      {"two answer, one stops: counted",
       {{1, "ativa"}, {2, "ativa"}},
       {r(1, "sem_resposta"), r(2, "ativa")},
       true,
       {{"queda", "Cabo caiu. Você continuou pelo Wi-Fi.", true}}},
      {"the only one stops: reported, not counted",
       {{1, "ativa"}},
       {r(1, "sem_resposta")},
       true,
       {{"queda", "Cabo caiu e não sobrou outra internet.", false}}},
      {"a drop while off gives nothing",
       {{1, "ativa"}, {2, "ativa"}},
       {r(1, "sem_resposta"), r(2, "ativa")},
       false,
       {}},
      {"a recovery while off gives nothing", {{1, "sem_resposta"}}, {r(1, "ativa")}, false, {}},
      {"a link gone from the list counts as a drop",
       {{1, "ativa"}, {2, "ativa"}},
       {r(2, "ativa")},
       true,
       {{"queda", "Cabo caiu. Você continuou pelo Wi-Fi.", true}}},
      {"the list could not be read: every active link dropped, none counted",
       {{1, "ativa"}, {2, "ativa"}},
       {},
       true,
       {{"queda", "Cabo caiu e não sobrou outra internet.", false},
        {"queda", "Wi-Fi caiu e não sobrou outra internet.", false}}},
      {"connecting to active",
       {{3, "conectando"}},
       {r(3, "ativa")},
       true,
       {{"ok", "Celular conectada.", false}}},
      {"a new link that answers", {}, {r(2, "ativa")}, true, {{"ok", "Wi-Fi conectada.", false}}},
      {"active to connecting is a drop",
       {{1, "ativa"}, {2, "ativa"}},
       {r(1, "ativa"), r(2, "conectando")},
       true,
       {{"queda", "Wi-Fi caiu. Você continuou pelo Cabo.", true}}},
      {"drops first, then recoveries; the first active name in summary order",
       {{1, "ativa"}, {2, "sem_resposta"}, {3, "ativa"}},
       {r(2, "ativa"), r(1, "sem_resposta"), r(3, "ativa")},
       true,
       {{"queda", "Cabo caiu. Você continuou pelo Wi-Fi.", true}, {"ok", "Wi-Fi conectada.", false}}},
      {"no change, no event",
       {{1, "ativa"}, {2, "sem_resposta"}},
       {r(1, "ativa"), r(2, "sem_resposta")},
       true,
       {}},
      {"a name never recorded comes from the summary",
       {},
       {r(9, "ativa", "Modem 2")},
       true,
       {{"ok", "Modem 2 conectada.", false}}},
  };
  // For example, "drops first, then recoveries": luid 1 goes from ativa to sem_resposta and luid 2
  // from sem_resposta to ativa. The drop names Wi-Fi as the link continued on, because it is the
  // first active one in summary order, and the recovery follows it.
  for (auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto a = apurarQuedas(c.resumo, c.antes, NOMES, c.ligado);
    EXPECT_EQ(a.eventos, c.eventos);
    Status esperado;
    for (auto& x : c.resumo) esperado[x.info.luid] = x.status;
    // The returned map is rebuilt from the summary alone, so a luid missing from the summary
    // leaves it and an empty summary empties it.
    EXPECT_EQ(a.status, esperado) << "statusAntes becomes the summary's, whatever the state";
  }
}

// Servers are indexes 0 and 1, shown as 1 and 2. An unchanged index gives no event, and a change
// is reported whether on or off, with the flag true only when on.
TEST(Quedas, TrocaDeServidor) {
  struct Caso {
    int antes, agora;
    bool ligado;
    std::optional<NovoEvento> evento;
  } casos[] = {
      {0, 0, true, std::nullopt},
      {1, 1, false, std::nullopt},
      {0, 1, false, NovoEvento{"queda", "O jogo passou do servidor 1 para o servidor 2.", false}},
      {0, 1, true, NovoEvento{"queda", "O jogo passou do servidor 1 para o servidor 2.", true}},
      {1, 0, true, NovoEvento{"queda", "O jogo passou do servidor 2 para o servidor 1.", true}},
  };
  for (auto& c : casos) EXPECT_EQ(apurarTroca(c.antes, c.agora, c.ligado), c.evento) << c.antes << c.agora;
}

namespace {

infoLink link(const char* id, std::uint64_t luid, const char* nome) {
  infoLink l;
  l.id = id;
  l.luid = luid;
  l.indice = std::uint32_t(luid);
  l.ip = 0x7F000001;
  l.nome = nome;
  l.tipo = "cabo";
  return l;
}

// An application whose links, game and metrics are the test's.
class Passada : public testing::Test {
 protected:
  void SetUp() override {
    iniciarLog(fs::path(temp.caminho()) / "varsolin.log");
    ASSERT_TRUE(criarPastas(fs::path(temp.caminho()) / "dados"));
    app = novoApp(fs::path(temp.caminho()) / "dados", {{0x7F000001, 9}, {0x7F000001, 10}});
    // The sources read the fixture's fields on each call, so changing links, listaFalha or jogo
    // between passes changes what the next pass sees.
    app->fontes.links = [this]() -> Resultado<std::vector<infoLink>> {
      if (listaFalha) return falha("netlink: sem permissao");
      return links;
    };
    app->fontes.tibia = [this] {
      jogos++;
      return jogo;
    };
    // The link in use is the last one given; in the first test this is eth0, the back of the
    // ordered list wlan0, eth0.
    app->fontes.emUso = [](const std::vector<infoLink>& l) { return l.empty() ? "" : l.back().id; };
    // Only IPv4 metrics are kept: IPv6 reads fail with code 1168 and IPv6 writes are dropped.
    app->prio.sistema.ler = [this](std::uint64_t luid, Familia f) -> Resultado<MetricaInterface> {
      if (f != Familia::ipv4) return falha("sem ipv6", 1168);
      return metricas[luid];
    };
    app->prio.sistema.gravar = [this](std::uint64_t luid, Familia f, MetricaInterface m) -> Resultado<> {
      if (f == Familia::ipv4) metricas[luid] = m;
      return {};
    };
    // Mirrors the current links, so a link removed by a test leaves this list too.
    app->prio.sistema.adaptadores = [this]() -> Resultado<std::vector<Adaptador>> {
      std::vector<Adaptador> r;
      for (auto& l : links) r.push_back({l.id, l.nome, l.luid});
      return r;
    };
  }
  void TearDown() override {
    app->encerrar();
    fecharLog();
  }
  std::vector<std::string> ids() {
    std::vector<std::string> r;
    for (auto& l : app->infos) r.push_back(l.id);
    return r;
  }
  std::string log() const { return lerArquivo(fs::path(temp.caminho()) / "varsolin.log").value_or(""); }

  teste::ProtecaoIsolada protecao;
  teste::PastaTemporaria temp;
  std::shared_ptr<App> app;
  std::vector<infoLink> links{link("eth0", 1, "Cabo de rede"), link("wlan0", 2, "Wi-Fi")};
  bool listaFalha = false;
  SituacaoTibia jogo{"aberto", Endereco{0x0A000005, 7171}};
  int jogos = 0;
  // Both links start automatic (25 and 35); a pass replaces these with fixed metrics by rank.
  std::map<std::uint64_t, MetricaInterface> metricas{{1, {true, 25}}, {2, {true, 35}}};
};

}  // namespace

TEST_F(Passada, OrdenaAplicaAnotaEConta) {
  app->prio.Ordem = {"wlan0"};
  auto t0 = RelogioApp::now();
  app->passo(0, t0);
  // App fields are read under the app's mutex, so the lock is held until the test ends.
  std::lock_guard l(app->mu);
  EXPECT_EQ(ids(), (std::vector<std::string>{"wlan0", "eth0"})) << "the saved order, main link first";
  EXPECT_EQ(metricas[2], (MetricaInterface{false, 5}));
  EXPECT_EQ(metricas[1], (MetricaInterface{false, 10}));
  EXPECT_EQ(app->emUso, "eth0");
  EXPECT_EQ(app->tibia, "aberto");
  EXPECT_EQ(app->alvoTibia, (Endereco{0x0A000005, 7171}));
  EXPECT_EQ(lerArquivo(app->pasta / "servidor-tibia.txt").value_or(""), "10.0.0.5:7171");
  EXPECT_EQ(app->nomes, (std::map<std::uint64_t, std::string>{{1, "Cabo de rede"}, {2, "Wi-Fi"}}));
  EXPECT_EQ(app->ultimoTick, t0);
  EXPECT_EQ(app->stats.salvoEm, t0) << "the first tick saves";
  EXPECT_TRUE(fs::exists(app->pasta / "estatisticas.json"));
}

// Only passes 0 and 2 look at the game, giving 2 lookups in four passes. Pass 2's empty state
// keeps "aberto", and odd pass 5 never reads "protegido".
TEST_F(Passada, JogoSoNasPassadasPares) {
  for (std::uint64_t n = 0; n < 4; n++) {
    if (n == 2) jogo = {"", std::nullopt};  // an empty state keeps the last one
    app->passo(n);
  }
  EXPECT_EQ(jogos, 2);
  jogo = {"protegido", std::nullopt};
  app->passo(5);
  std::lock_guard l(app->mu);
  EXPECT_EQ(app->tibia, "aberto") << "odd passes do not look";
  EXPECT_EQ(app->alvoTibia, (Endereco{0x0A000005, 7171}));
}

// After the failed list infos is empty yet nomes keeps both names, so messages can still name a
// link that is gone. The failure is logged under "listando internets:".
TEST_F(Passada, NomesFicamDepoisQueOLinkSome) {
  app->passo(0);
  links.pop_back();
  listaFalha = true;
  app->passo(1);
  std::lock_guard l(app->mu);
  EXPECT_TRUE(app->infos.empty());
  EXPECT_EQ(app->nomes.size(), 2u);
  EXPECT_NE(log().find("listando internets: netlink: sem permissao"), std::string::npos) << log();
}

// The mutex is held and estado is "ligado". Both links are unseen, so two "conectada" events come
// out, the newest at index 0. The counted drop then raises quedas and stats.Quedas and writes
// estatisticas.json at once, with the month set here.
TEST_F(Passada, QuedaContadaSalvaNaHora) {
  std::lock_guard l(app->mu);
  app->estado = "ligado";
  app->nomes = {{1, "Cabo de rede"}, {2, "Wi-Fi"}};
  app->stats.Mes = "2026-11";
  app->verificarQuedas({r(1, "ativa"), r(2, "ativa")});
  ASSERT_EQ(app->eventos.size(), 2u) << "links not seen before come up";
  EXPECT_EQ(app->eventos[0].Texto, "Wi-Fi conectada.") << "newest first";
  EXPECT_EQ(app->eventos[1].Texto, "Cabo de rede conectada.");
  app->eventos.clear();
  app->verificarQuedas({r(1, "sem_resposta"), r(2, "ativa")});
  EXPECT_EQ(app->quedas, 1);
  EXPECT_EQ(app->stats.Quedas, 1);
  EXPECT_EQ(lerArquivo(app->pasta / "estatisticas.json").value_or(""),
            R"({"mes":"2026-11","quedas":1,"segundos":0,"trocas":0})");
  ASSERT_EQ(app->eventos.size(), 1u);
  EXPECT_EQ(app->eventos[0].Texto, "Cabo de rede caiu. Você continuou pelo Wi-Fi.");
  EXPECT_EQ(app->statusAntes, (std::map<std::uint64_t, std::string>{{1, "sem_resposta"}, {2, "ativa"}}));
  EXPECT_NE(log().find("evento: Cabo de rede caiu. Você continuou pelo Wi-Fi."), std::string::npos);
}

// tornarPrincipal reorders and applies metrics without a new pass, adds one "info" event and saves
// the order to internets.json.
TEST_F(Passada, TornarPrincipal) {
  app->passo(0);
  app->tornarPrincipal("wlan0");
  {
    std::lock_guard l(app->mu);
    EXPECT_EQ(ids(), (std::vector<std::string>{"wlan0", "eth0"})) << "reordered at once";
    EXPECT_EQ(metricas[2], (MetricaInterface{false, 5}));
    ASSERT_EQ(app->eventos.size(), 1u);
    EXPECT_EQ(app->eventos[0].Texto, "Wi-Fi agora é a internet principal.");
    EXPECT_EQ(app->eventos[0].Tipo, "info");
  }
  app->tornarPrincipal("ppp0");
  std::lock_guard l(app->mu);
  EXPECT_EQ(app->eventos.size(), 1u) << "an unknown link gives no event";
  auto salvo = lerArquivo(app->pasta / "internets.json").value_or("");
  EXPECT_NE(salvo.find("wlan0"), std::string::npos) << salvo;
}

// The single link is on "lo" so the duplicator's socket can be tied to it. The test is skipped
// when none could be.
TEST_F(Passada, TrocaDeServidorComProtecaoLigadaContaESalva) {
  Conta c;
  c.ID = 5;
  c.token = {1, 2, 3, 4, 5, 6, 7, 8};
  {
    std::lock_guard l(app->mu);
    app->usarConta(c);
  }
  links = {link("lo", 1, "Cabo de rede")};  // a link socket on loopback
  app->passo(0);
  std::shared_ptr<Duplicador> dup;
  {
    std::lock_guard l(app->mu);
    dup = app->dup;
    std::vector<std::shared_ptr<SocketUdp>> s;
    if (dup->conns(s).empty()) GTEST_SKIP() << "no socket could be tied to the loopback adapter here";
    app->estado = "ligado";
    app->eventos.clear();
  }
  // Server 2 answers steadily while server 1 has been silent since the start: the
  // duplicator moves the game.
  auto t = Relogio::now() + 10s;
  // Five pongs one second apart, ending at t, come from index 1 and none from index 0, so choosing
  // at t makes index 1 current.
  for (auto antes : {4s, 3s, 2s, 1s, 0s}) dup->pongServidor(1, false, false, t - antes);
  dup->escolherServidor(t);
  ASSERT_EQ(dup->servidorAtual(t).atual, 1);
  // Two passes give one event: once servidorAntes holds 1, the next pass sees no change.
  app->passo(1);
  app->passo(2);
  std::lock_guard l(app->mu);
  ASSERT_EQ(app->eventos.size(), 1u) << "one change, one event";
  EXPECT_EQ(app->eventos[0].Texto, "O jogo passou do servidor 1 para o servidor 2.");
  EXPECT_EQ(app->eventos[0].Tipo, "queda");
  EXPECT_EQ(app->servidorAntes, 1);
  EXPECT_EQ(app->stats.Trocas, 1);
  EXPECT_NE(lerArquivo(app->pasta / "estatisticas.json").value_or("").find(R"("trocas":1)"),
            std::string::npos);
  // A new account's duplicator starts on server 1 again: no event.
  app->usarConta(c);
  EXPECT_EQ(app->servidorAntes, 0);
}
