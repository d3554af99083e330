// The ping test of the application object in the network bench: a PC with a cable and
// a Wi-Fi link, the relay stand-in as both servers and a game server on the internet
// side, reachable over the links.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "apoio/bancada.h"
#include "apoio/linux/rele_na_bancada.h"
#include "apoio/processo.h"
#include "apoio/protecao.h"
#include "app/app.h"
#include "base/arquivos.h"
#include "base/log.h"

using namespace varsolin;
using namespace std::chrono_literals;

namespace {

const protocolo::Token TOKEN{3, 1, 4, 1, 5, 9, 2, 6};
constexpr std::uint32_t ID = 4242;
constexpr std::uint16_t PORTA_JOGO = 7171;
constexpr std::uint16_t PORTA_FECHADA = 7172;

class TestePingBancada : public testing::Test {
 protected:
  void SetUp() override {
    using teste::Fingir;
    auto b = teste::Bancada::criar(
        {{"cabo0", 10, true, false, Fingir::nada}, {"wlan0", 20, true, false, Fingir::wifi}});
    ASSERT_TRUE(b) << b.error().texto;
    bancada = std::move(*b);
    rele = teste::releNaBancada(*bancada);
    ASSERT_TRUE(rele);
    auto ipJogo = bancada->novoServidor();
    ASSERT_TRUE(ipJogo);
    jogo = {*ipJogo, PORTA_JOGO};
    ASSERT_TRUE(bancada->executar(bancada->internet(), [&] {
      if (auto e = EscutaTcp::abrir(*ipJogo, PORTA_JOGO)) escuta = std::make_unique<EscutaTcp>(std::move(*e));
    }));
    ASSERT_TRUE(escuta);
    rele->conhecer(ID, TOKEN);
    iniciarLog(fs::path(temp.caminho()) / "varsolin.log");
    ASSERT_TRUE(criarPastas(dados()));
    app = novoApp(dados(), {rele->endereco(0), rele->endereco(1)});
    Conta c;
    c.Codigo = "ABCDEFGH";
    c.Nome = "Ana";
    c.ID = ID;
    c.token = TOKEN;
    // Link sockets and every task of the duplicator, and the ping test's own, live in the PC.
    ASSERT_TRUE(bancada->executar(bancada->pc(), [&] {
      auto links = listarLinks();
      ASSERT_TRUE(links) << links.error().texto;
      std::lock_guard l(app->mu);
      app->infos = *links;
      app->usarConta(c);
      app->alvoTibia = jogo;
    }));
    std::lock_guard l(app->mu);
    ASSERT_EQ(app->infos.size(), 2u);
    ASSERT_TRUE(app->dup);
    principal = app->infos[0].nome;
  }
  void TearDown() override {
    if (app) app->encerrar();
    fecharLog();
  }
  fs::path dados() const { return fs::path(temp.caminho()) / "dados"; }
  std::string log() const { return lerArquivo(fs::path(temp.caminho()) / "varsolin.log").value_or(""); }
  int melhor() {
    std::lock_guard l(app->mu);
    return melhorPingRele(app->dup->resumo());
  }
  std::vector<resumoLink> resumo() {
    std::lock_guard l(app->mu);
    return app->dup->resumo();
  }
  resumoLink resumoDe(const std::string& id) {
    for (auto& r : resumo())
      if (r.info.id == id) return r;
    return {};
  }
  TestePingUI teste() {
    std::lock_guard l(app->mu);
    return app->teste;
  }
  // Starts a test from the PC, as the page's call would; its tasks stay in the PC.
  void testar() {
    ASSERT_TRUE(bancada->executar(bancada->pc(), [&] { app->testarPing(); }));
  }
  bool pronto() {
    return teste::esperarAte([&] { return teste().Estado == "pronto"; }, 30s);
  }
  // Both links answer the relay with pings of at least `minimo` ms.
  bool ativas(int minimo = 0) {
    return teste::esperarAte(
        [&] {
          auto r = resumo();
          return r.size() == 2 &&
                 std::ranges::all_of(r, [&](auto& x) { return x.status == "ativa" && x.ping >= minimo; });
        },
        30s);
  }
  // Runs a test whose best relay ping is known: the best ping read right before and
  // right after the start agree (pings change once a second at most).
  std::optional<int> testarComMelhorConhecido() {
    for (int tentativa = 0; tentativa < 10; ++tentativa) {
      int antes = melhor();
      testar();
      int depois = melhor();
      if (!pronto()) return std::nullopt;
      if (antes == depois) return antes;
    }
    return std::nullopt;
  }

  teste::ProtecaoIsolada protecao;
  teste::PastaTemporaria temp;
  std::unique_ptr<teste::Bancada> bancada;
  std::unique_ptr<rele::ReleFicticio> rele;
  std::unique_ptr<EscutaTcp> escuta;
  Endereco jogo;
  std::shared_ptr<App> app;
  std::string principal;
};

}  // namespace

TEST_F(TestePingBancada, TresRecusas) {
  ASSERT_TRUE(ativas());
  {
    std::lock_guard l(app->mu);
    app->alvoTibia.reset();
  }
  testar();
  EXPECT_EQ(teste(), (TestePingUI{"erro", std::string(TESTE_SEM_SERVIDOR), 0, 0, "", ""}));
  std::vector<infoLink> links;
  {
    std::lock_guard l(app->mu);
    app->alvoTibia = jogo;
    links = std::move(app->infos);
    app->infos.clear();
  }
  testar();
  EXPECT_EQ(teste(), (TestePingUI{"erro", std::string(TESTE_SEM_INTERNET), 0, 0, "", ""}));
  {
    std::lock_guard l(app->mu);
    app->infos = links;
  }
  rele->silenciar(0, true);
  rele->silenciar(1, true);
  ASSERT_TRUE(teste::esperarAte([&] { return melhor() == -1; }, 30s));
  testar();
  EXPECT_EQ(teste(), (TestePingUI{"erro", std::string(TESTE_SEM_RESPOSTA), 0, 0, "", ""}));
}

TEST_F(TestePingBancada, PeloVarsolinEDireto) {
  // 20 ms more on the way back to each link; the relay's own measurement says 15 ms.
  rele->atraso(bancada->ipPc(0), 20ms);
  rele->atraso(bancada->ipPc(1), 20ms);
  rele->resultadoMedida(15);
  ASSERT_TRUE(ativas(20));
  auto m = testarComMelhorConhecido();
  ASSERT_TRUE(m) << "the best ping kept changing";
  auto t = teste();
  EXPECT_EQ(t.Varso, *m + 15) << "best ping " << *m;
  EXPECT_GE(*m, 20);
  EXPECT_EQ(t.Erro, "");
  EXPECT_GE(t.Direto, 0);
  EXPECT_LT(t.Direto, 2000);
  EXPECT_EQ(t.Internet, principal);
  EXPECT_TRUE(std::regex_match(t.Hora, std::regex("[0-2][0-9]:[0-5][0-9]"))) << t.Hora;
  EXPECT_NE(log().find(formatar("teste de ping (%s): varsolin %d ms, direto %d ms pela %s \n",
                                paraTexto(jogo), t.Varso, t.Direto, principal)),
            std::string::npos)
      << log();

  // A game server that refuses the connection: the direct sentence.
  {
    std::lock_guard l(app->mu);
    app->alvoTibia = Endereco{jogo.ip, PORTA_FECHADA};
  }
  m = testarComMelhorConhecido();
  ASSERT_TRUE(m);
  t = teste();
  EXPECT_EQ(t,
            (TestePingUI{"pronto",
                         "Não consegui conectar direto no servidor do Tibia pela internet " + principal + ".",
                         *m + 15, -1, principal, t.Hora}));

  // The relay could not reach the game server: its sentence, the direct figure kept.
  {
    std::lock_guard l(app->mu);
    app->alvoTibia = jogo;
  }
  rele->resultadoMedida(0xFFFF);
  testar();
  ASSERT_TRUE(pronto());
  t = teste();
  EXPECT_EQ(t.Varso, -1);
  EXPECT_GE(t.Direto, 0);
  EXPECT_EQ(t.Erro,
            "Não deu para medir pelo Varsolin: o servidor do Varsolin não conseguiu conectar no Tibia.");
}

TEST_F(TestePingBancada, PedidoDuranteOTesteNaoMudaNada) {
  // Every answer of the relay comes 3 s late, the measurement's too.
  rele->atraso(bancada->ipPc(0), 3s);
  rele->atraso(bancada->ipPc(1), 3s);
  rele->resultadoMedida(15);
  // The late pongs still answer one of the latest pings, so the links stay "ativa" once
  // the first of them is back (the ping figure keeps its last on-time value).
  std::this_thread::sleep_for(4s);
  ASSERT_TRUE(ativas());
  testar();
  auto medindo = teste();
  EXPECT_EQ(medindo, (TestePingUI{"medindo", "", 0, 0, principal, ""}));
  {
    std::lock_guard l(app->mu);
    app->alvoTibia.reset();  // would be refused, were it looked at
  }
  testar();
  EXPECT_EQ(teste(), medindo);
  ASSERT_TRUE(pronto());
  auto t = teste();
  EXPECT_EQ(t.Erro, "");
  EXPECT_GE(t.Varso, 15);
}

TEST_F(TestePingBancada, LinkQueNaoEstaAtivaNaoContaNoMelhorPing) {
  // The Wi-Fi answers faster, then stops answering: the cable's slower ping is the best.
  rele->atraso(bancada->ipPc(0), 40ms);
  rele->resultadoMedida(15);
  ASSERT_TRUE(teste::esperarAte(
      [&] {
        auto cabo = resumoDe("cabo0"), wifi = resumoDe("wlan0");
        return cabo.status == "ativa" && cabo.ping >= 40 && wifi.status == "ativa" && wifi.ping < 40;
      },
      30s));
  ASSERT_TRUE(bancada->cortar(1));
  ASSERT_TRUE(teste::esperarAte([&] { return resumoDe("wlan0").status == "sem_resposta"; }, 30s));
  auto m = testarComMelhorConhecido();
  ASSERT_TRUE(m);
  EXPECT_GE(*m, 40) << "the Wi-Fi's last ping does not count";
  EXPECT_EQ(teste().Varso, *m + 15);
}
