// End to end: one game connection through real WireGuard, the duplicator and the relay
// stand-in, over three links that fail one after the other, then all lose packets,
// then the current relay server goes silent. The same run with the duplicator given
// one link shows what the other links spare the player.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

#include "apoio/bancada.h"
#include "apoio/lado_do_rele.h"
#include "apoio/processo.h"
#include "base/cripto.h"
#include "base/json.h"
#include "conta/conta.h"
#include "motor/config.h"
#include "rede/duplicador.h"
#include "rede/links.h"
#include "rele_ficticio.h"

namespace {

using namespace std::chrono_literals;
using varsolin::Endereco;
namespace cripto = varsolin::cripto;
using Relogio = std::chrono::steady_clock;

constexpr int LINKS = 3;
constexpr int DURACAO_S = 62;  // of the one game connection

// The faults, in seconds from the start of the game connection.
struct Falha {
  int em;
  enum { cortar, restaurar, perdaEmTodos, semPerda, silenciarServidor0 } o;
  int link = -1;
};
constexpr Falha ROTEIRO[] = {
    {4, Falha::cortar, 0},     {9, Falha::restaurar, 0}, {11, Falha::cortar, 1},
    {16, Falha::restaurar, 1}, {18, Falha::cortar, 2},   {23, Falha::restaurar, 2},
    {25, Falha::perdaEmTodos}, {35, Falha::semPerda},    {38, Falha::silenciarServidor0},
};
constexpr int PERDA_PORCENTO = 20;

struct Figuras {
  std::int64_t enviadas = 0, ecoadas = 0, lacunas = 0, corrompidas = 0, retransmissoes = 0;
  std::int64_t maiorPausa = 0;           // ms, whole run
  std::int64_t maiorPausaForaTroca = 0;  // ms, away from the relay failover
  std::int64_t maiorPausaCorte0 = 0;     // ms, while link 0 was cut
  std::int64_t maiorPausaTroca = 0;      // ms, around the relay failover
  std::int64_t trocaDuplicador = -1;     // ms from silencing server 0 to the duplicator's move
  std::int64_t troca = -1;               // ms from silencing server 0 to data at server 1
  std::string erro;
};

std::int64_t nsDe(Relogio::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// The longest listed pause of the client that overlaps [de, ate] (steady-clock ns).
std::int64_t maiorPausaEntre(const varsolin::Json& pausas, std::int64_t de, std::int64_t ate, bool dentro) {
  std::int64_t maior = 0;
  for (const auto& p : pausas) {
    std::int64_t inicio = p.at("inicioNs"), ms = p.at("ms");
    bool cruza = inicio <= ate && inicio + ms * 1'000'000 >= de;
    if (cruza == dentro) maior = std::max(maior, ms);
  }
  return maior;
}

class PontaAPonta : public ::testing::Test {
 protected:
  void SetUp() override {
    // The account's protection key lives under the test's own config folder.
    if (const char* x = std::getenv("XDG_CONFIG_HOME")) antigo_ = x;
    ::setenv("XDG_CONFIG_HOME", config_.caminho().c_str(), 1);
    ASSERT_EQ(::geteuid(), 0u) << "the bench needs root";
  }
  void TearDown() override {
    if (antigo_)
      ::setenv("XDG_CONFIG_HOME", antigo_->c_str(), 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
  }
  teste::PastaTemporaria config_;
  std::optional<std::string> antigo_;

  // One whole run: bench, relay, far end, duplicator with the given links, engine,
  // one game connection under the faults. Everything is stopped before returning.
  Figuras rodar(const std::vector<int>& linksDoDuplicador) {
    Figuras f;
    std::vector<teste::LinkDaBancada> links;
    for (int i = 0; i < LINKS; i++) {
      teste::LinkDaBancada l;
      l.metrica = std::uint32_t(100 * (i + 1));
      links.push_back(l);
    }
    auto bancada = teste::Bancada::criar(links);
    EXPECT_TRUE(bancada) << bancada.error().texto;
    if (!bancada) return f;
    auto& b = **bancada;
    std::array<Endereco, 2> servidores{};
    for (auto& s : servidores) {
      auto ip = b.novoServidor();
      EXPECT_TRUE(ip) << ip.error().texto;
      if (!ip) return f;
      s = {*ip, varsolin::protocolo::PORTA_RELE};
    }

    // The account: its keys drive both tunnel ends; the relay knows its id and token.
    teste::PastaTemporaria pasta;
    varsolin::Conta conta;
    conta.ID = 4242;
    conta.Endereco = "10.66.0.2/32";
    EXPECT_TRUE(cripto::aleatorio(conta.token));
    auto privadaPc = cripto::novaChaveX25519();
    auto privadaRele = cripto::novaChaveX25519();
    EXPECT_TRUE(privadaPc && privadaRele);
    if (!privadaPc || !privadaRele) return f;
    conta.chavePrivada = *privadaPc;
    conta.ChaveServidor = cripto::base64(*cripto::chavePublicaX25519(*privadaRele));
    // The record goes through its file, as the application loads it.
    auto salvo = conta.salvar(pasta.caminho() + "/conta.json");
    EXPECT_TRUE(salvo) << salvo.error().texto;
    auto lida = varsolin::carregarConta(pasta.caminho() + "/conta.json");
    EXPECT_TRUE(lida) << lida.error().texto;
    if (!salvo || !lida) return f;

    teste::PontasDoTunel pontas{*privadaRele, *cripto::chavePublicaX25519(lida->chavePrivada),
                                lida->Endereco};
    auto lado = teste::LadoDoRele::criar(b, pontas, VARSOLIN_SUBSTITUTO, VARSOLIN_JOGO_TESTE);
    EXPECT_TRUE(lado) << lado.error().texto;
    if (!lado) return f;

    std::unique_ptr<rele::ReleFicticio> rele;
    auto r = b.executar(b.internet(), [&] {
      rele::Opcoes o;
      o.enderecos = servidores;
      o.parWireGuard = teste::LadoDoRele::parWireGuard;
      auto x = rele::ReleFicticio::iniciar(o);
      EXPECT_TRUE(x) << x.error().texto;
      if (x) rele = std::move(*x);
    });
    EXPECT_TRUE(r && rele);
    if (!rele) return f;
    rele->conhecer(lida->ID, lida->token);

    // The game server is out of reach before the tunnel exists.
    std::string jogo = varsolin::textoIp(teste::LadoDoRele::jogo.ip);
    auto direto =
        teste::rodar(b.comando(b.pc(), {"timeout", "2", "bash", "-c", "echo >/dev/tcp/" + jogo + "/7171"}));
    EXPECT_NE(direto.status, 0) << "o servidor do jogo respondeu fora do tunel";

    std::shared_ptr<varsolin::Duplicador> dup;
    r = b.executar(b.pc(), [&] {
      auto d = varsolin::novoDuplicador({servidores.begin(), servidores.end()}, lida->ID, lida->token);
      EXPECT_TRUE(d) << d.error().texto;
      if (!d) return;
      dup = *d;
      auto todos = varsolin::listarLinks();
      EXPECT_TRUE(todos) << todos.error().texto;
      std::vector<varsolin::infoLink> dados;
      for (int i : linksDoDuplicador)
        for (auto& l : todos.value_or(std::vector<varsolin::infoLink>{}))
          if (l.id == b.nomeLink(std::size_t(i))) dados.push_back(l);
      EXPECT_EQ(dados.size(), linksDoDuplicador.size());
      dup->atualizar(dados);
    });
    EXPECT_TRUE(r && dup);
    if (!dup) return f;
    struct Fechar {
      std::shared_ptr<varsolin::Duplicador> d;
      ~Fechar() { d->fechar(); }
    } fecharNoFim{dup};

    // The engine, run from the document the application would hand it.
    auto doc = varsolin::configMotor(*lida, dup->porta(), false);
    EXPECT_TRUE(doc);
    if (!doc) return f;
    std::string config = pasta.caminho() + "/config.json";
    std::ofstream(config) << *doc;
    // The game's connections reach the tunnel only by the document's rule for the game:
    // the client runs from a path the rule's pattern names.
    teste::Processo motor(b.comando(b.pc(), {VARSOLIN_SUBSTITUTO, "run", "-c", config, "-D", pasta.caminho(),
                                             "--disable-color"}),
                          {{"VARSOLIN_SUBSTITUTO", "wireguard"}});
    bool pronto = teste::esperarAte(
        [&] {
          return !motor.vivo() ||
                 teste::rodar({"ip", "-n", b.pc(), "link", "show", "Quendrix"}).saida.find(",UP") !=
                     std::string::npos;
        },
        20s);
    EXPECT_TRUE(pronto && motor.vivo()) << "o motor nao criou o adaptador";
    if (!pronto || !motor.vivo()) return f;
    std::string jogoCliente = pasta.caminho() + "/Tibia/bin/client";
    std::filesystem::create_directories(pasta.caminho() + "/Tibia/bin");
    std::filesystem::copy_file(VARSOLIN_JOGO_TESTE, jogoCliente);

    // A short first game session proves the road before the faults start: its first
    // connection attempt takes the ordinary route and is lost; the next goes through
    // the route the rule made.
    auto aquecer = teste::rodar(b.comando(b.pc(), {jogoCliente, "cliente", jogo, "7171", "1"}), {}, 40s);
    EXPECT_EQ(aquecer.status, 0) << aquecer.saida << aquecer.erros;
    if (aquecer.status != 0) return f;
    EXPECT_FALSE(teste::rodar({"ip", "-n", b.pc(), "route", "show", jogo, "dev", "Quendrix"}).saida.empty());

    auto inicio = Relogio::now();
    auto cliente = std::async(std::launch::async, [&] {
      return teste::rodar(
          b.comando(b.pc(), {jogoCliente, "cliente", jogo, "7171", std::to_string(DURACAO_S)}), {},
          std::chrono::seconds(DURACAO_S + 60));
    });
    Relogio::time_point silencio{}, corte0{}, volta0{};
    std::uint64_t dadosServidor1 = 0;
    for (const auto& falha : ROTEIRO) {
      std::this_thread::sleep_until(inicio + std::chrono::seconds(falha.em));
      varsolin::Resultado<void> feito;
      switch (falha.o) {
        case Falha::cortar:
          feito = b.cortar(std::size_t(falha.link));
          if (falha.link == 0) corte0 = Relogio::now();
          break;
        case Falha::restaurar:
          feito = b.restaurar(std::size_t(falha.link));
          if (falha.link == 0) volta0 = Relogio::now();
          break;
        case Falha::perdaEmTodos:
          for (int i = 0; i < LINKS && feito; i++) feito = b.perda(std::size_t(i), PERDA_PORCENTO);
          break;
        case Falha::semPerda:
          for (int i = 0; i < LINKS && feito; i++) feito = b.restaurar(std::size_t(i));
          break;
        case Falha::silenciarServidor0:
          dadosServidor1 = rele->recebidos(1, varsolin::protocolo::Tipo::dados);
          silencio = Relogio::now();
          rele->silenciar(0, true);
          break;
      }
      EXPECT_TRUE(feito) << feito.error().texto;
    }
    // The duplicator gives up server 0, then traffic reaches server 1.
    auto desdeSilencio = [&] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(Relogio::now() - silencio).count();
    };
    if (teste::esperarAte([&] { return dup->servidorAtual().atual == 1; }, 20s))
      f.trocaDuplicador = desdeSilencio();
    if (teste::esperarAte(
            [&] { return rele->recebidos(1, varsolin::protocolo::Tipo::dados) > dadosServidor1; }, 20s))
      f.troca = desdeSilencio();

    auto saida = cliente.get();
    auto rel = varsolin::lerJson(saida.saida);
    EXPECT_TRUE(rel) << saida.saida << saida.erros;
    if (!rel) return f;
    auto& j = *rel;
    f.enviadas = j.value("enviadas", 0), f.ecoadas = j.value("ecoadas", 0), f.lacunas = j.value("lacunas", 0);
    f.corrompidas = j.value("corrompidas", 0), f.retransmissoes = j.value("retransmissoes", 0);
    f.maiorPausa = j.value("maiorPausaMs", 0);
    f.erro = j.value("erro", "");
    auto pausas = j.value("pausas", varsolin::Json::array());
    // The failover's pause is the one under way when server 0 falls silent (or that
    // starts just after). A wider window would also take in a stall of the loss phase
    // that ended before the silence, as happens with one link.
    std::int64_t trocaDe = nsDe(silencio), trocaAte = nsDe(silencio + 1s);
    f.maiorPausaTroca = maiorPausaEntre(pausas, trocaDe, trocaAte, true);
    f.maiorPausaForaTroca = maiorPausaEntre(pausas, trocaDe, trocaAte, false);
    f.maiorPausaCorte0 = maiorPausaEntre(pausas, nsDe(corte0), nsDe(volta0), true);
    EXPECT_LT(j.value("inicioNs", std::int64_t(0)), nsDe(corte0))
        << "a conexao abriu depois da primeira falha";

    // Everything started for this run ends here; nothing may stay in the namespaces.
    motor.terminar();
    dup->fechar();
    rele.reset();
    lado->reset();
    for (auto& ns : {b.pc(), b.internet()})
      EXPECT_EQ(teste::rodar({"ip", "netns", "pids", ns}).saida, "") << "processos restantes em " << ns;
    return f;
  }
};

TEST_F(PontaAPonta, AConexaoDoJogoSobreviveAQuedasDeLinkPerdaETrocaDeServidor) {
  Figuras tres = rodar({0, 1, 2});
  Figuras um = rodar({0});

  std::printf("\n%-52s %10s %10s\n", "", "3 links", "1 link");
  auto linha = [](const char* nome, std::int64_t a, std::int64_t b) {
    std::printf("%-52s %10lld %10lld\n", nome, static_cast<long long>(a), static_cast<long long>(b));
  };
  linha("mensagens enviadas", tres.enviadas, um.enviadas);
  linha("mensagens ecoadas", tres.ecoadas, um.ecoadas);
  linha("lacunas", tres.lacunas, um.lacunas);
  // Pauses under the client's listing threshold show as "<50".
  auto pausa = [](const char* nome, std::int64_t a, std::int64_t b) {
    auto t = [](std::int64_t ms) { return ms == 0 ? std::string("<50") : std::to_string(ms); };
    std::printf("%-52s %10s %10s\n", nome, t(a).c_str(), t(b).c_str());
  };
  pausa("maior pausa entre ecos (ms)", tres.maiorPausa, um.maiorPausa);
  pausa("maior pausa enquanto o link 0 estava cortado (ms)", tres.maiorPausaCorte0, um.maiorPausaCorte0);
  pausa("maior pausa fora da troca de servidor (ms)", tres.maiorPausaForaTroca, um.maiorPausaForaTroca);
  pausa("maior pausa na troca de servidor (ms)", tres.maiorPausaTroca, um.maiorPausaTroca);
  linha("retransmissoes TCP", tres.retransmissoes, um.retransmissoes);
  linha("do silencio do servidor 0 a troca no duplicador (ms)", tres.trocaDuplicador, um.trocaDuplicador);
  linha("do silencio do servidor 0 a dados no servidor 1 (ms)", tres.troca, um.troca);
  std::printf("erro: \"%s\" / \"%s\"\n\n", tres.erro.c_str(), um.erro.c_str());

  // Three links: every message back, in order, on the one connection, with short pauses.
  EXPECT_EQ(tres.erro, "");
  EXPECT_GT(tres.enviadas, 50 * (DURACAO_S - 2));
  EXPECT_EQ(tres.ecoadas, tres.enviadas);
  EXPECT_EQ(tres.lacunas, 0);
  EXPECT_EQ(tres.corrompidas, 0);
  EXPECT_LT(tres.maiorPausaForaTroca, 1000);
  // The duplicator leaves a server after 4 s of silence, checked once a second, so it
  // moves 4 to 5 s after the last answer. It then sends the engine's last batch again,
  // to the new server: the connection does not wait for TCP's next retransmission
  // (about 6.2 s after the silence, as TCP backs off from 200 ms), and the game's
  // pause ends a tenth of a second or so after the move.
  EXPECT_GE(tres.trocaDuplicador, 0) << "o duplicador nao passou ao servidor 1";
  EXPECT_LT(tres.trocaDuplicador, 6000);
  EXPECT_GE(tres.troca, 0) << "nenhum dado chegou ao servidor 1";
  EXPECT_LT(tres.maiorPausaTroca, tres.trocaDuplicador + 1000);
  EXPECT_LT(tres.maiorPausaTroca, 6000);
  // One link: the connection stalls while that link is cut.
  EXPECT_GE(um.maiorPausaCorte0, 3000);
}

}  // namespace
