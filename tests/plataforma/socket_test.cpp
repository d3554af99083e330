/*
 * Exercises UDP sockets on the loopback address: single sends and receives with timeouts, batch
 * receives into caller-owned Datagrama buffers, closing while another thread blocks, drop counting
 * after shrinking buffers with prepararRajadas, and one batch sent through several sockets.
 * Sockets open on port 0, and porta() gives the port the system chose, which senders then target.
 * After limitarEspera, receberLote returns zero entries when the wait runs out instead of
 * blocking; after fechar, receives fail.
 */
#include "plataforma/socket.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "apoio/espera.h"
#include "apoio/processo.h"

using namespace varsolin;

namespace {
constexpr Ipv4 LOOPBACK = 0x7F000001;
}

// The 5000 receive gets the 3 bytes with a's address as source; the 50 one finds nothing and fails
// with the text "timeout".
TEST(SocketUdp, IdaEVoltaNoLoopback) {
  auto a = SocketUdp::abrir(LOOPBACK, 0);
  auto b = SocketUdp::abrir(LOOPBACK, 0);
  ASSERT_TRUE(a && b);
  ASSERT_NE(a->porta(), 0);
  std::uint8_t msg[] = {1, 2, 3};
  ASSERT_EQ(a->enviar(msg, {LOOPBACK, b->porta()}).value_or(0), 3u);
  std::uint8_t buf[16];
  Endereco de;
  ASSERT_EQ(b->receber(buf, de, 5000).value_or(0), 3u);
  EXPECT_EQ(de, (Endereco{LOOPBACK, a->porta()}));
  auto t = b->receber(buf, de, 50);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().texto, "timeout");
}

TEST(SocketUdp, FecharAcordaQuemEspera) {
  auto s = std::make_shared<SocketUdp>(*SocketUdp::abrir(LOOPBACK, 0));
  // r starts as a success, so only a receive that really returned an error passes the final check.
  Resultado<std::size_t> r = 0;
  std::atomic<std::uint64_t> id{0};
  std::thread leitor([&] {
    std::uint8_t buf[16];
    Endereco de;
    id = teste::minhaThread();
    r = s->receber(buf, de);
  });
  // Closed only once the reader waits inside its receive, so the close must wake it.
  std::optional<bool> esperando;
  // Waits until the reader has published its id and threadEsperando says true or cannot tell: the
  // optional differs from false both when it holds true and when it holds nothing.
  EXPECT_TRUE(teste::esperarAte([&] { return id && (esperando = teste::threadEsperando(id)) != false; }));
  if (!esperando) std::printf("this system does not show whether the reader waits; closing as it may be\n");
  s->fechar();
  leitor.join();
  ASSERT_FALSE(r);
  EXPECT_FALSE(s->aberto());
}

TEST(SocketUdp, LoteComEsperaLimitadaVoltaVazioEDepoisRecebe) {
  auto a = SocketUdp::abrir(LOOPBACK, 0);
  auto b = SocketUdp::abrir(LOOPBACK, 0);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(b->limitarEspera(std::chrono::milliseconds(50)));
  std::uint8_t buf[2][16];
  Datagrama lote[2];
  for (int i = 0; i < 2; i++) lote[i].buffer = buf[i];
  // With nothing queued, the 50 ms wait ends in success with 0 entries, not in an error.
  auto vazio = b->receberLote(lote);
  ASSERT_TRUE(vazio) << vazio.error().texto;
  EXPECT_EQ(*vazio, 0u);

  std::uint8_t msg[] = {4, 5};
  ASSERT_TRUE(a->enviar(msg, {LOOPBACK, b->porta()}));
  auto r = b->receberLote(lote);
  ASSERT_EQ(r.value_or(0), 1u);
  EXPECT_EQ(lote[0].tamanho, 2u);
  EXPECT_EQ(lote[0].buffer[1], 5);
  EXPECT_EQ(lote[0].origem, (Endereco{LOOPBACK, a->porta()}));

  b->fechar();
  EXPECT_FALSE(b->receberLote(lote));
}

TEST(SocketUdp, EnderecoQueNinguemTemFalhaNoBind) {
  if (teste::sobWine()) GTEST_SKIP() << "wine binds addresses that no adapter holds";
  // 192.0.2.1 (documentation range) is held by no adapter here; only the bind is tried.
  auto s = SocketUdp::abrir(0xC0000201, 0, 1);
  ASSERT_FALSE(s);
  // The failure carries a nonzero system code.
  EXPECT_NE(s.error().codigo, 0);
}

TEST(SocketUdp, ValorDaOpcaoDeInterface) {
  std::uint32_t v = valorUnicastIf(7);
  auto* b = reinterpret_cast<const std::uint8_t*>(&v);
  // The index is stored in network byte order: bytes 0, 0, 0, 7 in memory on any host.
  EXPECT_EQ(std::vector<std::uint8_t>(b, b + 4), (std::vector<std::uint8_t>{0, 0, 0, 7}));
}

// What the system drops for lack of room is counted and reported with the next batch.
TEST(SocketUdp, PerdasPorFaltaDeEspacoContadas) {
  auto a = SocketUdp::abrir(LOOPBACK, 0);
  auto b = SocketUdp::abrir(LOOPBACK, 0);
  ASSERT_TRUE(a && b);
  // Small buffers so that not all 200 datagrams of 1000 bytes fit; at least one must be lost for
  // the later checks.
  auto obtido = b->prepararRajadas(4096);  // as small as the system allows
  EXPECT_GT(obtido.recepcao, 0);
  EXPECT_GT(obtido.envio, 0);
  if (!obtido.contaPerdas) GTEST_SKIP() << "this system keeps no per-socket count of drops";
  std::vector<std::uint8_t> d(1000, 7);
  for (int i = 0; i < 200; i++) (void)a->enviar(d, {LOOPBACK, b->porta()});
  // MAX_LOTE slots of 2048 bytes carved from one vector; 2048 exceeds 1000, so no entry may come
  // back cut.
  std::vector<std::uint8_t> memoria(MAX_LOTE * 2048);
  std::array<Datagrama, MAX_LOTE> lote;
  for (std::size_t i = 0; i < MAX_LOTE; i++) lote[i].buffer = {memoria.data() + i * 2048, 2048};
  ASSERT_TRUE(b->limitarEspera(std::chrono::milliseconds(200)));
  std::size_t lidos = 0;
  // Drains until the 200 ms wait ends with zero entries.
  while (auto n = b->receberLote(lote)) {
    if (*n == 0) break;
    lidos += *n;
    for (std::size_t i = 0; i < *n; i++) EXPECT_FALSE(lote[i].cortado);
  }
  ASSERT_GT(lidos, 0u);
  ASSERT_LT(lidos, 200u);
  // The count rides on datagrams queued after the drops: the next one tells it.
  ASSERT_TRUE(a->enviar(d, {LOOPBACK, b->porta()}));
  auto n = b->receberLote(lote);
  ASSERT_TRUE(n && *n == 1);
  // For example, 150 read means 50 dropped, reported through perdidos.
  EXPECT_EQ(b->perdidos(), 200u - lidos);
}

TEST(SocketUdp, BuffersGrandesParaRajadas) {
  auto s = SocketUdp::abrir(LOOPBACK, 0);
  ASSERT_TRUE(s);
  // 4 << 20 asks for 4 MiB; only the 64 KiB floor is checked, since the grant may be capped.
  auto b = s->prepararRajadas(4 << 20);
  // Without privilege the system may cap the request; it never shrinks the default.
  EXPECT_GE(b.recepcao, 64 * 1024);
  EXPECT_GE(b.envio, 64 * 1024);
}

// One description serves every receive: batches of different sizes from different
// senders, each entry with its own length and source, the reused ones included.
TEST(SocketUdp, LoteRecepcaoReusadaEntreRecepcoes) {
  auto b = SocketUdp::abrir(LOOPBACK, 0);
  auto a1 = SocketUdp::abrir(LOOPBACK, 0);
  auto a2 = SocketUdp::abrir(LOOPBACK, 0);
  ASSERT_TRUE(a1 && a2 && b);
  ASSERT_TRUE(b->limitarEspera(std::chrono::milliseconds(2000)));
  std::uint8_t buf[4][8];
  Datagrama lote[4];
  for (int i = 0; i < 4; i++) lote[i].buffer = buf[i];
  // One LoteRecepcao over the four 8-byte slots serves every receive below.
  LoteRecepcao recepcao(lote);
  struct Caso {
    std::vector<int> tamanhos;  // sent in this order, odd entries from a2
  } casos[] = {{{3, 1, 5}}, {{2}}, {{4, 6}}, {{8, 7, 1, 2}}, {{12}}};
  for (const auto& c : casos) {
    for (std::size_t i = 0; i < c.tamanhos.size(); i++) {
      std::vector<std::uint8_t> d(std::size_t(c.tamanhos[i]), std::uint8_t(i + 1));
      ASSERT_TRUE((i % 2 ? a2 : a1)->enviar(d, {LOOPBACK, b->porta()}));
    }
    std::size_t lidos = 0;
    // One call may return fewer entries than were sent, so lidos counts across calls while lote[j]
    // restarts at slot 0 each time.
    while (lidos < c.tamanhos.size()) {
      auto r = b->receberLote(recepcao);
      ASSERT_TRUE(r && *r > 0) << "batch " << c.tamanhos.size();
      for (std::size_t j = 0; j < *r; j++, lidos++) {
        SCOPED_TRACE(lidos);
        auto esperado = std::size_t(c.tamanhos[lidos]);
        // The 12-byte datagram comes back as 8 bytes with cortado set; byte values i+1 and
        // alternating senders tie each entry to its send.
        EXPECT_EQ(lote[j].tamanho, std::min<std::size_t>(esperado, 8));
        EXPECT_EQ(lote[j].cortado, esperado > 8);
        EXPECT_EQ(lote[j].buffer[0], std::uint8_t(lidos + 1));
        EXPECT_EQ(lote[j].origem, (Endereco{LOOPBACK, (lidos % 2 ? a2 : a1)->porta()}));
      }
    }
  }
}

// The same batch goes out whole on every socket given.
TEST(SocketUdp, LoteEnviadoEmVariosSockets) {
  auto s1 = SocketUdp::abrir(LOOPBACK, 0);
  auto s2 = SocketUdp::abrir(LOOPBACK, 0);
  auto destino = SocketUdp::abrir(LOOPBACK, 0);
  ASSERT_TRUE(s1 && s2 && destino);
  std::vector<std::shared_ptr<SocketUdp>> sockets = {std::make_shared<SocketUdp>(std::move(*s1)),
                                                     std::make_shared<SocketUdp>(std::move(*s2))};
  std::uint8_t dados[3][4] = {{1}, {2, 2}, {3, 3, 3}};
  Datagrama lote[3];
  for (int i = 0; i < 3; i++) lote[i] = {dados[i], std::size_t(i + 1), {}, false};
  // Three datagrams on each of two sockets: 6 counts datagrams, not bytes, which would be 12.
  EXPECT_EQ(SocketUdp::enviarLoteEm(sockets, lote, {LOOPBACK, destino->porta()}), 6u);
  std::map<std::uint16_t, std::vector<std::size_t>> porOrigem;
  for (int i = 0; i < 6; i++) {
    std::uint8_t b[8];
    Endereco de;
    auto r = destino->receber(b, de, 5000);
    ASSERT_TRUE(r);
    // Each datagram's first byte equals its length, so the byte must match the size received.
    EXPECT_EQ(b[0], *r);
    porOrigem[de.porta].push_back(*r);
  }
  // Every socket must have delivered lengths 1, 2 and 3, in that order.
  for (const auto& s : sockets) EXPECT_EQ(porOrigem[s->porta()], (std::vector<std::size_t>{1, 2, 3}));
}
