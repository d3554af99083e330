// The duplicator's data path over real sockets on loopback: 127.0.0.2-4 stand for
// three links, plain sockets on 127.0.0.1 for the two relay servers and the engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <thread>

#include "apoio/colher.h"
#include "apoio/link_de_laco.h"
#include "apoio/processo.h"
#include "plataforma/adaptadores.h"
#include "rede/duplicador.h"

using namespace varsolin;

namespace {

// A real interface index to tie a loopback link's socket to; 0 when none is found.
std::uint32_t indiceDoLoopback() {
  for (auto& a : lerAdaptadores().value_or(std::vector<RegistroAdaptador>{}))
    if (a.tipo == TIPO_LOOPBACK) return a.indice;
  return 0;
}

constexpr Ipv4 LOOPBACK = 0x7F000001;
const protocolo::Token TOKEN{1, 2, 3, 4, 5, 6, 7, 8};
constexpr std::uint32_t ID = 0xA1B2C3D4;

using teste::colher;
using teste::Recebido;

bool dados(const Recebido& r) { return r.dados.size() >= 3 && r.dados[2] == 1; }

// A WireGuard transport message with its 12-byte key made from n, cut to tam bytes.
std::vector<std::uint8_t> transporte(std::uint32_t n, std::size_t tam = 32) {
  std::vector<std::uint8_t> d(std::max<std::size_t>(tam, 16), 0xEE);
  d[0] = 4;
  protocolo::escreverU32(d.data() + 4, 0x11111111);
  protocolo::escreverU32(d.data() + 8, 0);
  protocolo::escreverU32(d.data() + 12, n);
  d.resize(tam);
  return d;
}

class Laco : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto& r : rele) r = std::make_unique<SocketUdp>(*SocketUdp::abrir(LOOPBACK, 0));
    motor = std::make_unique<SocketUdp>(*SocketUdp::abrir(LOOPBACK, 0));
    auto d = novoDuplicador({{LOOPBACK, rele[0]->porta()}, {LOOPBACK, rele[1]->porta()}}, ID, TOKEN);
    ASSERT_TRUE(d) << d.error().texto;
    dup = *d;
    dup->atualizar({teste::linkDeLaco(2), teste::linkDeLaco(3), teste::linkDeLaco(4)});
  }
  void TearDown() override {
    if (dup) dup->fechar();
  }
  Endereco local() const { return {LOOPBACK, dup->porta()}; }
  // The engine sends one datagram; returns where each link's copy came from.
  std::vector<Endereco> apresentarMotor() {
    std::uint8_t oi[1] = {1};
    EXPECT_TRUE(motor->enviar(oi, local()));
    std::vector<Endereco> r;
    for (auto& c : colher(*rele[0], 3, dados)) r.push_back(c.origem);
    return r;
  }

  std::unique_ptr<SocketUdp> rele[2];
  std::unique_ptr<SocketUdp> motor;
  std::shared_ptr<Duplicador> dup;
};

}  // namespace

TEST_F(Laco, CadaDatagramaDoMotorSaiPorTodosOsLinksAoServidorAtual) {
  struct Caso {
    std::size_t carga;
  } casos[] = {{2032}, {0}, {100}};
  // wine ties a UDP socket bound to an address to that address's adapter instead, so
  // every copy leaves from the adapter's first address.
  const bool origemPropria = !teste::sobWine();
  for (auto c : casos) {
    std::vector<std::uint8_t> carga(c.carga);
    for (std::size_t i = 0; i < carga.size(); i++) carga[i] = std::uint8_t(i * 7);
    ASSERT_TRUE(motor->enviar(carga, local()));
    auto chegou = colher(*rele[0], 3, dados);
    ASSERT_EQ(chegou.size(), 3u) << c.carga;
    std::set<Ipv4> origens;
    for (auto& r : chegou) {
      ASSERT_EQ(r.dados.size(), 16 + c.carga);
      std::uint8_t cab[16];
      protocolo::escreverCabecalho(cab, protocolo::Tipo::dados, ID, TOKEN);
      EXPECT_TRUE(std::equal(cab, cab + 16, r.dados.begin()));
      EXPECT_TRUE(std::equal(carga.begin(), carga.end(), r.dados.begin() + 16));
      origens.insert(r.origem.ip);
    }
    if (origemPropria) {
      EXPECT_EQ(origens,
                (std::set<Ipv4>{teste::linkDeLaco(2).ip, teste::linkDeLaco(3).ip, teste::linkDeLaco(4).ip}));
    }
    EXPECT_TRUE(colher(*rele[1], 0, dados).empty()) << "data goes only to the current server";
  }
  if (!origemPropria)
    GTEST_SKIP() << "source addresses not checked: wine sends from the adapter's first address";
}

TEST_F(Laco, PrimeiraCopiaDeCadaRespostaChegaAoMotor) {
  auto links = apresentarMotor();
  ASSERT_EQ(links.size(), 3u);
  EXPECT_EQ(dup->ultimoWG(), 0);

  auto t = transporte(1);
  for (auto l : links) ASSERT_TRUE(rele[0]->enviar(t, l));
  auto chegou = colher(*motor, 1);
  ASSERT_EQ(chegou.size(), 1u);
  EXPECT_EQ(chegou[0].dados, t);
  EXPECT_EQ(chegou[0].origem, local());
  EXPECT_GT(dup->ultimoWG(), 0);

  // Handshake messages are not deduplicated: one per link that carried it.
  std::vector<std::uint8_t> resposta(92, 0x22);
  resposta[0] = 2;
  for (auto l : links) ASSERT_TRUE(rele[1]->enviar(resposta, l));  // the standby counts too
  EXPECT_EQ(colher(*motor, 3).size(), 3u);

  // Same relay address, another port: ignored.
  auto intruso = *SocketUdp::abrir(LOOPBACK, 0);
  ASSERT_TRUE(intruso.enviar(transporte(2), links[0]));
  EXPECT_TRUE(colher(*motor, 0).empty());

  // A transport message under 16 bytes is not checked against the window.
  auto curto = transporte(3, 15);
  ASSERT_TRUE(rele[0]->enviar(curto, links[0]));
  ASSERT_TRUE(rele[0]->enviar(curto, links[1]));
  EXPECT_EQ(colher(*motor, 2).size(), 2u);
}

TEST_F(Laco, ChaveQueSaiuDaJanelaChegaDeNovo) {
  auto links = apresentarMotor();
  ASSERT_FALSE(links.empty());
  std::size_t chegaram = 0;
  // Keys [de, ate), all new ones when `novas`; each slice waits for its own before the
  // next, and a quiet spell at the end catches any extra.
  auto mandar = [&](std::uint32_t de, std::uint32_t ate, bool novas) {
    // In slices, so loopback buffers never overflow.
    for (std::uint32_t i = de; i < ate; i += 256) {
      std::uint32_t fim = std::min(ate, i + 256);
      for (std::uint32_t k = i; k < fim; k++) ASSERT_TRUE(rele[0]->enviar(transporte(k), links[0]));
      chegaram += colher(*motor, novas ? fim - i : 0, {}, 0ms).size();
    }
    chegaram += colher(*motor, 0).size();
  };
  mandar(0, 1, true);
  mandar(0, 1, false);
  EXPECT_EQ(chegaram, 1u);
  mandar(1, CAPACIDADE_VISTOS + 1, true);  // 4096 newer keys
  EXPECT_EQ(chegaram, CAPACIDADE_VISTOS + 1);
  mandar(0, 1, true);
  EXPECT_EQ(chegaram, CAPACIDADE_VISTOS + 2);
}

TEST_F(Laco, AntesDoMotorAsRespostasSoMarcamOTunel) {
  // The relay learns the links from their pings (one a second).
  std::vector<Endereco> links;
  ASSERT_TRUE(teste::esperarAte([&] {
    for (auto& r : colher(*rele[0], 1))
      if (std::ranges::find(links, r.origem) == links.end()) links.push_back(r.origem);
    return links.size() == 3;
  }));
  ASSERT_TRUE(rele[0]->enviar(transporte(9), links[0]));
  ASSERT_TRUE(teste::esperarAte([&] { return dup->ultimoWG() != 0; }));
}

TEST_F(Laco, ReconciliacaoPorLuidEEndereco) {
  std::vector<std::shared_ptr<SocketUdp>> antes, depois;
  dup->conns(antes);
  ASSERT_EQ(antes.size(), 3u);

  // Name and metric change, same address: same socket. Link 3 moves to .5. Link 4 leaves.
  auto l2 = teste::linkDeLaco(2);
  l2.nome = "Wi-Fi";
  l2.metrica = 50;
  auto l3 = teste::linkDeLaco(3);
  l3.ip = teste::linkDeLaco(5).ip;
  dup->atualizar({l2, l3});
  dup->conns(depois);
  ASSERT_EQ(depois.size(), 2u);
  EXPECT_EQ(std::ranges::count(depois, antes[0]) + std::ranges::count(depois, antes[1]) +
                std::ranges::count(depois, antes[2]),
            1);
  for (auto& s : antes) EXPECT_EQ(s->foiFechado(), std::ranges::count(depois, s) == 0);
  auto r = dup->resumo();
  ASSERT_EQ(r.size(), 2u);
  for (auto& x : r) {
    EXPECT_EQ(x.info, x.info.luid == l2.luid ? l2 : l3);
  }

  // Same address under a new interface index (an adapter disabled and enabled, a phone
  // plugged in again): the old socket names an index that is gone, so the link gets a new
  // one; the next pass with that index keeps it.
  std::vector<std::shared_ptr<SocketUdp>> indiceAntigo, indiceNovo, mesmoIndice;
  dup->conns(indiceAntigo);  // in LUID order: l2, l3
  auto l2NovoIndice = l2;
  l2NovoIndice.indice = indiceDoLoopback();
  ASSERT_NE(l2NovoIndice.indice, l2.indice);
  dup->atualizar({l2NovoIndice, l3});
  dup->conns(indiceNovo);
  ASSERT_EQ(indiceNovo.size(), 2u);
  EXPECT_TRUE(indiceAntigo[0]->foiFechado());
  EXPECT_NE(indiceNovo[0], indiceAntigo[0]);
  EXPECT_FALSE(indiceAntigo[1]->foiFechado());
  EXPECT_EQ(indiceNovo[1], indiceAntigo[1]);
  dup->atualizar({l2NovoIndice, l3});
  dup->conns(mesmoIndice);
  EXPECT_EQ(mesmoIndice, indiceNovo);
  EXPECT_FALSE(indiceNovo[0]->foiFechado());

  if (teste::sobWine()) GTEST_SKIP() << "wine binds addresses that no adapter holds";
  // An address no adapter holds: the link is left out until it can be opened.
  auto fora = teste::linkDeLaco(6);
  fora.ip = 0xC0000201;
  dup->atualizar({l2, l3, fora});
  EXPECT_EQ(dup->conns(depois).size(), 2u);

  // No links: the engine's datagrams are read and dropped.
  dup->atualizar({});
  EXPECT_TRUE(dup->conns(depois).empty());
  std::uint8_t x[4] = {};
  ASSERT_TRUE(motor->enviar(x, local()));
  EXPECT_TRUE(colher(*rele[0], 0, dados).empty());
  // Back again: a new link.
  dup->atualizar({l2});
  EXPECT_EQ(dup->resumo().at(0).status, "conectando");
  EXPECT_TRUE(dup->resumo().at(0).hist.empty());
}

TEST_F(Laco, NaTrocaDeServidorOUltimoLoteVaiAoNovoSemNovoDatagramaDoMotor) {
  // Server s answers steadily up to `agora` while the other has said nothing for 4 s;
  // the rules then move the game to s. The clock is the test's own, seconds ahead.
  auto trocarPara = [&](int s, Instante agora) {
    for (auto antes : {4000ms, 2000ms, 100ms}) dup->pongServidor(s, false, false, agora - antes);
    dup->escolherServidor(agora);
    ASSERT_EQ(dup->servidorAtual(agora).atual, s);
  };
  // The payloads that arrived; each check expects one payload per link, or none.
  using Cargas = std::vector<std::vector<std::uint8_t>>;
  auto cargas = [](const std::vector<Recebido>& v) {
    Cargas r;
    for (auto& x : v) r.push_back({x.dados.begin() + 16, x.dados.end()});
    return r;
  };
  const std::vector<std::uint8_t> a{0xA, 1}, b{0xB, 2, 3}, c{0xC};
  auto t = Relogio::now() + 10s;

  // No batch yet: nothing to resend.
  trocarPara(1, t);
  EXPECT_EQ(cargas(colher(*rele[1], 0, dados)), Cargas{});
  for (auto* carga : {&a, &b}) {
    ASSERT_TRUE(motor->enviar(*carga, local()));
    EXPECT_EQ(cargas(colher(*rele[1], 3, dados)), (Cargas{*carga, *carga, *carga}));
  }

  // Back to server 0: the last batch (b alone) goes to it on every link, once.
  trocarPara(0, t + 10s);
  EXPECT_EQ(cargas(colher(*rele[0], 3, dados)), (Cargas{b, b, b}));
  EXPECT_EQ(cargas(colher(*rele[1], 0, dados)), Cargas{});
  ASSERT_TRUE(motor->enviar(c, local()));
  EXPECT_EQ(cargas(colher(*rele[0], 3, dados)), (Cargas{c, c, c}));
}

// Every second each link pings each server once: with 2 links and 2 servers, four
// 25-byte pings a second. Sequence numbers tell the ticks apart, so no tight timing.
TEST_F(Laco, QuatroPingsPorSegundoComDoisLinksEDoisServidores) {
  dup->atualizar({teste::linkDeLaco(2), teste::linkDeLaco(3)});  // before the first tick, at 1 s
  std::this_thread::sleep_for(3500ms);
  for (auto& r : rele) {
    std::map<std::uint32_t, int> porSeq;  // sequence number: pings that carried it
    for (auto& x : colher(*r, 0, {}, std::chrono::milliseconds(300))) {
      if (x.dados.size() < 3 || x.dados[2] != std::uint8_t(protocolo::Tipo::ping)) continue;
      EXPECT_EQ(x.dados.size(), 25u);
      porSeq[protocolo::lerU32(x.dados.data() + protocolo::POS_SEQ_PING)]++;
    }
    // Ticks at 1, 2 and 3 s (give or take one on a busy machine), one ping per link each.
    EXPECT_GE(porSeq.size(), 2u);
    EXPECT_LE(porSeq.size(), 4u);
    std::uint32_t esperado = 1;
    for (auto [seq, n] : porSeq) {
      EXPECT_EQ(seq, esperado++);
      EXPECT_EQ(n, 2) << "seq " << seq;
    }
  }
}

// A link whose name and metric change keeps its socket, creation time, ping state and
// history; a new link would start over at "conectando" with an empty history.
TEST_F(Laco, NomeEMetricaNovosMantemPingsEHistorico) {
  // Nobody answers: after two pings to the current server the history holds -1s, and
  // after 3 s the link shows "sem_resposta".
  ASSERT_TRUE(teste::esperarAte([&] {
    auto r = dup->resumo();
    return r.size() == 3 &&
           std::ranges::all_of(r, [](auto& x) { return x.hist.size() >= 2 && x.status == "sem_resposta"; });
  }));
  std::map<std::uint64_t, resumoLink> antes;
  for (auto& r : dup->resumo()) antes[r.info.luid] = r;
  auto l2 = teste::linkDeLaco(2);
  l2.nome = "Wi-Fi";
  l2.metrica = 55;
  dup->atualizar({l2, teste::linkDeLaco(3), teste::linkDeLaco(4)});
  for (auto& r : dup->resumo()) {
    const auto& a = antes.at(r.info.luid);
    EXPECT_EQ(r.status, "sem_resposta") << r.info.nome;
    ASSERT_GE(r.hist.size(), a.hist.size()) << r.info.nome;
    EXPECT_TRUE(std::equal(a.hist.begin(), a.hist.end(), r.hist.begin())) << r.info.nome;
    if (r.info.luid == l2.luid) {
      EXPECT_EQ(r.info, l2);
    }
  }
}

// The measurement waits only for its own sequence number, and at most 10 s.
TEST_F(Laco, MedidaSemLinksExpiraERespostasAtrasadasNaoContam) {
  dup->atualizar({});
  auto inicio = Relogio::now();
  auto m = dup->medirPeloServidor({0x7F000063, 7171});  // measurement 1
  auto levou = Relogio::now() - inicio;
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().texto, "o servidor do Varsolin não respondeu ao teste (pode estar numa versão antiga)");
  EXPECT_GE(levou, LIMITE_MEDIDA - 100ms);
  EXPECT_LT(levou, LIMITE_MEDIDA + 5s);

  // Measurement 2 waits; a late reply to measurement 1 does not end it, its own does.
  std::thread t([&] { m = dup->medirPeloServidor({0x7F000063, 7171}); });
  std::this_thread::sleep_for(500ms);
  dup->entregarMedida(1, 7);
  std::this_thread::sleep_for(1s);
  dup->entregarMedida(2, 42);
  t.join();
  ASSERT_TRUE(m) << m.error().texto;
  EXPECT_EQ(m->count(), 42);
}

// A datagram from the engine longer than a slot arrives cut: it is dropped and counted,
// never sent cut; the datagrams around it go out as usual.
TEST_F(Laco, DatagramaCortadoDoMotorEDescartado) {
  for (std::size_t tam : {std::size_t(protocolo::MAX_CARGA) + 1, std::size_t(3000), std::size_t(10)}) {
    std::vector<std::uint8_t> d(tam, 0x33);
    ASSERT_TRUE(motor->enviar(d, local()));
  }
  auto chegou = colher(*rele[0], 3, dados);
  ASSERT_EQ(chegou.size(), 3u) << "only the 10-byte datagram, once per link";
  for (auto& r : chegou) EXPECT_EQ(r.dados.size(), 16u + 10u);
  EXPECT_EQ(dup->perdas().cortados, 2u);
}
