/*
 * Tests the duplicate window, the per-server ping and pong bookkeeping in Link, server health, the
 * choice of when to move to the other server, and the link summary. Every test builds its objects
 * directly and passes explicit instants offset from T0, so no clock is read. Expected results come
 * from hand-built tables, or from a set plus queue model for the duplicate window. Each table row
 * traces one threshold of the rules under test.
 */
#include "rede/duplicador.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <set>

using namespace varsolin;

namespace {

// T0 sits far from the zero instant, so subtracting durations like 60 s stays above Instante{},
// which the checks below use as "no pong yet".
const Instante T0 = Instante{} + std::chrono::hours(1000);

// Builds a 12-byte key with n written at offset 8 and zeros elsewhere, so distinct n always give
// distinct keys.
std::array<std::uint8_t, 12> chave(std::uint32_t n) {
  std::array<std::uint8_t, 12> k{};
  protocolo::escreverU32(k.data() + 8, n);
  return k;
}

}  // namespace

// ---- duplicate window ----

TEST(janelaVistos, SegundaCopiaEhBarrada) {
  // A key passes once; a repeat is refused; a different key still passes.
  janelaVistos j;
  EXPECT_TRUE(j.novo(chave(7)));
  EXPECT_FALSE(j.novo(chave(7)));
  EXPECT_TRUE(j.novo(chave(8)));
}

// A 3-byte key counts as if padded with zeros to 12 bytes, so it collides with the full key that
// starts 1, 2, 3.
TEST(janelaVistos, ChaveCurtaEhCompletadaComZeros) {
  janelaVistos j;
  std::uint8_t curta[3] = {1, 2, 3};
  std::array<std::uint8_t, 12> longa{1, 2, 3};
  EXPECT_TRUE(j.novo(curta));
  EXPECT_FALSE(j.novo(longa));
}

TEST(janelaVistos, ChaveQueSaiuDaJanelaPassaDeNovo) {
  janelaVistos j;
  ASSERT_TRUE(j.novo(chave(0)));
  // Key 0 plus CAPACIDADE_VISTOS - 1 newer keys fill the window exactly.
  for (std::uint32_t i = 1; i < CAPACIDADE_VISTOS; i++) ASSERT_TRUE(j.novo(chave(i)));
  EXPECT_FALSE(j.novo(chave(0)));  // 4095 newer keys: still inside
  // One more new key evicts the oldest admission, key 0.
  ASSERT_TRUE(j.novo(chave(CAPACIDADE_VISTOS)));
  EXPECT_TRUE(j.novo(chave(0)));  // 4096 newer keys: left
  // Re-admitting 0 evicted key 1, the oldest, not the newest, so CAPACIDADE_VISTOS is still a
  // duplicate.
  EXPECT_FALSE(j.novo(chave(CAPACIDADE_VISTOS)));
}

// Random keys from a small domain against a plain set + queue model, so evictions
// and probe chains (the deletion that shifts entries back) are exercised hard.
TEST(janelaVistos, IgualAoModeloEmSequenciaAleatoria) {
  janelaVistos j;
  std::set<std::uint32_t> conjunto;
  std::deque<std::uint32_t> fila;
  std::mt19937 sorte(42);
  // A domain three times the window keeps the window full most of the time while repeats stay
  // frequent.
  std::uniform_int_distribution<std::uint32_t> d(0, 3 * CAPACIDADE_VISTOS);
  for (int i = 0; i < 200000; i++) {
    std::uint32_t k = d(sorte);
    // A duplicate leaves the model untouched, so a repeat never refreshes a key's place and
    // eviction follows first-admission order.
    bool esperado = !conjunto.contains(k);
    if (esperado) {
      // At capacity the oldest admission leaves before the new key enters, so at most
      // CAPACIDADE_VISTOS keys are held.
      if (fila.size() == CAPACIDADE_VISTOS) {
        conjunto.erase(fila.front());
        fila.pop_front();
      }
      conjunto.insert(k);
      fila.push_back(k);
    }
    ASSERT_EQ(j.novo(chave(k)), esperado) << "passo " << i;
  }
}

// ---- ping accounting ----

namespace {
// A Link with an empty infoLink, a null pointer and creation time T0; the tests use server indices
// 0 and 1 and treat index 2 as nonexistent.
Link linkSolto() { return Link(infoLink{}, nullptr, T0, 2); }
}  // namespace

// Sequence numbers are kept per server index, so the first ping to each index gets 1; the bool
// marks the current server, whose pings alone feed hist.
TEST(Link, SequenciasComecamEm1PorPar) {
  Link l = linkSolto();
  EXPECT_EQ(l.proximoPing(0, true, T0), 1u);
  EXPECT_EQ(l.proximoPing(1, false, T0), 1u);
  EXPECT_EQ(l.proximoPing(0, true, T0 + 1s), 2u);
  // The first ping adds nothing; the second records the unanswered first.
  EXPECT_EQ(l.hist, std::vector<int>{-1});
}

// RTT is rounded to the nearest millisecond: 12.5 ms gives 13, 12.4 ms gives 12, 999.999 ms gives
// 1000.
TEST(Link, PongDoUltimoPingDaORtt) {
  struct Caso {
    Relogio::duration rtt;
    int ms;
  } casos[] = {{12500us, 13}, {12400us, 12}, {0us, 0}, {999999us, 1000}};
  for (auto c : casos) {
    Link l = linkSolto();
    auto s = l.proximoPing(0, true, T0);
    ASSERT_TRUE(l.pong(0, s, T0 + c.rtt));
    // A pong's outcome enters hist only when the next ping to the current server goes out.
    l.proximoPing(0, true, T0 + 1s);
    EXPECT_EQ(l.hist, std::vector<int>{c.ms});
    // resumir reports the same rounded RTT as its ping, given the socket's creation time T0 and
    // current index 0.
    auto r = resumir({}, l.srv, l.hist, T0, 0, T0 + 1s);
    EXPECT_EQ(r.ping, c.ms);
  }
}

// A pong for an older ping is accepted and refreshes ultimoPong, but RTT and pongSeq come only
// from the pong of the latest ping, so both stay at the first answer.
TEST(Link, PongAtrasadoMantemRespondendoSemMudarRtt) {
  Link l = linkSolto();
  auto s1 = l.proximoPing(0, true, T0);
  ASSERT_TRUE(l.pong(0, s1, T0 + 20ms));
  l.proximoPing(0, true, T0 + 1s);
  ASSERT_TRUE(l.pong(0, s1, T0 + 1500ms));  // answers the ping before the latest
  EXPECT_EQ(l.srv[0].ultimoPong, T0 + 1500ms);
  EXPECT_EQ(emMs(l.srv[0].rtt), 20);
  EXPECT_EQ(l.srv[0].pongSeq, s1);
}

// After 100 pings the latest sequence is 100; 37 through 100 (64 values) pass, while future, zero
// and wrapped values fail and leave ultimoPong at Instante{}.
TEST(Link, PongForaDaJanelaDe64EhRecusado) {
  struct Caso {
    std::uint32_t seq;
    bool aceito;
  } casos[] = {{100, true}, {37, true}, {36, false}, {101, false}, {0, false}, {0xFFFFFFFF, false}};
  for (auto c : casos) {
    Link m = linkSolto();
    // Standby pings still advance that server's sequence counter.
    for (int i = 0; i < 100; i++) m.proximoPing(1, false, T0 + i * 1s);  // seq 100
    EXPECT_EQ(m.pong(1, c.seq, T0 + 200s), c.aceito) << c.seq;
    EXPECT_EQ(m.srv[1].ultimoPong, c.aceito ? T0 + 200s : Instante{}) << c.seq;
  }
  Link l = linkSolto();
  l.proximoPing(0, true, T0);
  EXPECT_FALSE(l.pong(2, 1, T0));  // no such server
}

// No ping carries 0: while fewer than 64 went out, 0 would pass the unsigned window
// test, yet it answers nothing we sent.
TEST(Link, PongComSequenciaZeroEhRecusado) {
  // Every count stays below 64, the range where 0 would fall inside the window.
  for (int enviados : {0, 1, 2, 10, 63}) {
    Link l = linkSolto();
    for (int i = 0; i < enviados; i++) l.proximoPing(0, true, T0 + i * 1s);
    EXPECT_FALSE(l.pong(0, 0, T0 + 100s)) << enviados;
    EXPECT_EQ(l.srv[0].ultimoPong, Instante{}) << enviados;
    EXPECT_EQ(l.srv[0].pongSeq, 0u) << enviados;
    if (enviados > 0) {
      // The latest sequence still passes, so only 0 is refused.
      EXPECT_TRUE(l.pong(0, std::uint32_t(enviados), T0 + 100s)) << enviados;
    }
  }
}

// Seventy rounds with server 0 current; even rounds are answered with an RTT of i milliseconds.
TEST(Link, HistoricoGuardaOsUltimos60DoServidorAtual) {
  Link l = linkSolto();
  for (int i = 0; i < 70; i++) {
    auto t = T0 + i * 1s;
    auto s = l.proximoPing(0, true, t);
    l.proximoPing(1, false, t);  // the standby adds nothing
    if (i % 2 == 0) l.pong(0, s, t + std::chrono::milliseconds(i));
  }
  ASSERT_EQ(l.hist.size(), TAM_HISTORICO);
  // Entry k is ping 10+k (pings 0..68 have an outcome), answered when even.
  for (std::size_t k = 0; k < l.hist.size(); k++) {
    // Entry k holds the round with loop index k + 9, whose RTT in ms equals that index when it was
    // answered.
    int ping = int(k) + 9;
    EXPECT_EQ(l.hist[k], ping % 2 == 0 ? ping : -1) << k;
  }
}

// ---- server health and choice ----

TEST(saudeServidor, VivoDesdeRecomecaDepoisDeUmBuraco) {
  // anotarPong takes the two flags and the time; vivoDesde restarts only when more than 2.5 s
  // passed since the last pong, and the flags are overwritten on every pong.
  saudeServidor h;
  anotarPong(h, false, false, T0);
  EXPECT_EQ(h.vivoDesde, T0);
  anotarPong(h, true, true, T0 + 2500ms);  // exactly 2.5 s: no gap
  EXPECT_EQ(h.vivoDesde, T0);
  EXPECT_TRUE(h.informa && h.comIP);
  anotarPong(h, true, false, T0 + 5001ms);  // 2.501 s later
  EXPECT_EQ(h.vivoDesde, T0 + 5001ms);
  EXPECT_TRUE(h.informa);
  EXPECT_FALSE(h.comIP);
}

namespace {
// A server's pong history stated relative to the current instant.
struct Pongs {
  Relogio::duration desdeUltimo;  // how long ago the last pong came (-1s: never)
  Relogio::duration vivoHa;       // how long it has been answering
  int flag;                       // -1 none, 0, 1, 2
};
// A negative desdeUltimo yields a default health, a server that never answered.
saudeServidor saude(Pongs p, Instante agora) {
  saudeServidor h;
  if (p.desdeUltimo < 0s) return h;
  h.ultimoPong = agora - p.desdeUltimo;
  h.vivoDesde = agora - p.vivoHa;
  // Flags 0 and 1 report; flag 1 alone carries an IP; flags -1 and 2 report nothing.
  h.informa = p.flag >= 0 && p.flag != 2;
  h.comIP = p.flag == 1;
  return h;
}
// The whole decision, readable in a failure message.
std::string texto(const std::optional<Troca>& t) {
  if (!t) return "fica";
  return "para " + std::to_string(t->para) + (t->semResposta ? ", sem resposta" : "") +
         (t->comIP ? ", com IP" : "");
}
}  // namespace

// The table pins the thresholds: current silent for 4 s (3.9 s stays), the other fresh at 200 ms
// (1.5 s is too old) and answering for 3 s (2.9 s is too short), a 4 s grace after creation when
// the current never answered, and a move without silence only when a fresh flag-0 current faces a
// settled flag-1 other.
TEST(decidirServidor, Regras) {
  constexpr auto NUNCA = -1s;
  struct Caso {
    const char* nome;
    Pongs atual, outro;
    Relogio::duration idade;  // of the duplicator
    std::optional<Troca> esperado;
  } casos[] = {
      {"atual calado 4 s, outro assentado", {4s, 60s, -1}, {200ms, 10s, -1}, 60s, Troca{1, true, false}},
      {"atual calado 3.9 s", {3900ms, 60s, -1}, {200ms, 10s, -1}, 60s, std::nullopt},
      {"outro respondendo so ha 2 s", {10s, 60s, -1}, {200ms, 2s, -1}, 60s, std::nullopt},
      {"outro sem pong fresco", {10s, 60s, -1}, {1500ms, 10s, -1}, 60s, std::nullopt},
      {"nenhum responde", {NUNCA, 0s, -1}, {NUNCA, 0s, -1}, 60s, std::nullopt},
      {"recem criado, primeiro nunca respondeu", {NUNCA, 0s, -1}, {200ms, 3s, -1}, 3900ms, std::nullopt},
      {"criado ha 4 s, primeiro nunca respondeu",
       {NUNCA, 0s, -1},
       {200ms, 3s, -1},
       4s,
       Troca{1, true, false}},
      {"flag 0 no atual, flag 1 no outro", {200ms, 60s, 0}, {300ms, 3s, 1}, 60s, Troca{1, false, true}},
      {"flag 0 no atual, flag 1 no outro ainda nao assentado",
       {200ms, 60s, 0},
       {300ms, 2900ms, 1},
       60s,
       std::nullopt},
      {"flag 0 no atual com pong velho", {1500ms, 60s, 0}, {300ms, 10s, 1}, 60s, std::nullopt},
      {"flag 2 nos dois", {200ms, 60s, 2}, {200ms, 60s, 2}, 60s, std::nullopt},
      {"pongs de 20 bytes nos dois", {200ms, 60s, -1}, {200ms, 60s, -1}, 60s, std::nullopt},
      {"flag 1 nos dois", {200ms, 60s, 1}, {200ms, 60s, 1}, 60s, std::nullopt},
      {"atual calado e outro com IP", {5s, 60s, 1}, {200ms, 10s, 1}, 60s, Troca{1, true, true}},
      {"atual calado e outro sem IP", {5s, 60s, 1}, {200ms, 10s, 0}, 60s, Troca{1, true, false}},
      {"flag 0 no atual e outro sem informar", {200ms, 60s, 0}, {200ms, 10s, -1}, 60s, std::nullopt},
  };
  auto agora = T0;
  for (const auto& c : casos) {
    saudeServidor srv[2] = {saude(c.atual, agora), saude(c.outro, agora)};
    // Arguments are the health pair, the current index, the duplicator's creation time and now.
    auto t = decidirServidor(srv, 0, agora - c.idade, agora);
    EXPECT_EQ(texto(t), texto(c.esperado)) << c.nome;
    // The same from the other side: server 1 current, the move (if any) to server 0.
    saudeServidor inv[2] = {srv[1], srv[0]};
    auto u = decidirServidor(inv, 1, agora - c.idade, agora);
    auto espelho = c.esperado;
    if (espelho) espelho->para = 0;
    EXPECT_EQ(texto(u), texto(espelho)) << c.nome << " (server 1 current)";
  }
}

// ---- link summary ----

TEST(resumir, Status) {
  // Status is "conectando" before 3 s with no pong and "sem_resposta" from 3 s; a pong younger
  // than 2.5 s on either server makes it "ativa". The current server's RTT wins when both answer;
  // otherwise the answering server's RTT is used, and ping is -1 unless active.
  struct Caso {
    const char* nome;
    Relogio::duration idade;         // of the link socket
    Relogio::duration pong0, pong1;  // since each pair's last pong, -1s: never
    int atual;
    std::string status;
    int ping;
  } casos[] = {
      {"novo sem resposta", 2999ms, -1s, -1s, 0, "conectando", -1},
      {"3 s sem resposta", 3s, -1s, -1s, 0, "sem_resposta", -1},
      {"pong ha 2.4 s", 60s, 2400ms, -1s, 0, "ativa", 10},
      {"pong ha 2.5 s", 60s, 2500ms, -1s, 0, "sem_resposta", -1},
      {"so o reserva responde", 60s, -1s, 100ms, 0, "ativa", 20},
      {"os dois: vale o atual", 60s, 100ms, 100ms, 1, "ativa", 20},
      {"os dois: vale o atual 0", 60s, 100ms, 100ms, 0, "ativa", 10},
      {"novo e ja respondendo", 1s, 100ms, -1s, 0, "ativa", 10},
  };
  auto agora = T0;
  for (const auto& c : casos) {
    pingServidor p[2];
    p[0].rtt = 10ms;
    p[1].rtt = 20ms;
    if (c.pong0 >= 0s) p[0].ultimoPong = agora - c.pong0;
    if (c.pong1 >= 0s) p[1].ultimoPong = agora - c.pong1;
    infoLink info;
    info.nome = "cabo";
    // The history is passed through unchanged, as the hist check shows.
    auto r = resumir(info, p, {5, -1}, agora - c.idade, c.atual, agora);
    EXPECT_EQ(r.status, c.status) << c.nome;
    EXPECT_EQ(r.ping, c.ping) << c.nome;
    EXPECT_EQ(r.hist, (std::vector<int>{5, -1})) << c.nome;
    EXPECT_EQ(r.info.nome, "cabo");
  }
}
