/*
 * Tests the event list, the time and month keys, and the monthly statistics. contarTempo is fed
 * one tick at a time with the monotonic instant of the previous tick. It adds on-time to whole
 * seconds plus a sub-second remainder, caps each gap, resets on a new month and reports when to
 * save. Loading tolerates any file, saving writes compact JSON in a fixed key order, and the last
 * test drives the same steps through the App's own tick.
 */
#include "app/eventos.h"

#include <gtest/gtest.h>

#include <regex>

#include "apoio/arquivos.h"
#include "apoio/processo.h"
#include "app/app.h"
#include "base/arquivos.h"
#include "base/tempo.h"

using namespace varsolin;
using namespace std::chrono_literals;

// juntarEvento puts each new event at the front and drops from the back once there are more than
// 20, so e1 is the one lost.
TEST(Eventos, NoMaximoVinteOMaisNovoNaFrente) {
  std::vector<Evento> ev;
  for (int i = 1; i <= 21; i++) juntarEvento(ev, {"10:00", "e" + std::to_string(i), "info"});
  ASSERT_EQ(ev.size(), 20u);
  EXPECT_EQ(ev.front().Texto, "e21") << "the later one first";
  EXPECT_EQ(ev[1].Texto, "e20");
  EXPECT_EQ(ev.back().Texto, "e2") << "the 21st pushed the oldest out";
}

// tm_mon is zero-based, so 0 gives "01" and 10 gives "11"; hours and minutes are zero-padded to
// two digits.
TEST(Eventos, HoraEMes) {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 0;
  t.tm_hour = 7;
  t.tm_min = 5;
  EXPECT_EQ(horaDoEvento(t), "07:05");
  EXPECT_EQ(chaveMes(t), "2026-01");
  t.tm_mon = 10;
  t.tm_hour = 21;
  t.tm_min = 14;
  EXPECT_EQ(horaDoEvento(t), "21:14");
  EXPECT_EQ(chaveMes(t), "2026-11");
}

// Ticks at the given offsets (ms) from a start, each with the protection state.
TEST(Estatisticas, ContarTempo) {
  struct Tick {
    int ms;
    bool ligado;
    std::string mes = "2026-11";
  };
  // Expected whole seconds, plus the sub-second remainder carried in resto. For example
  // 800+900+800 ms gives 2 s and 500 ms. A 10 s gap after 700 ms is capped to 5 s, giving 5 s and
  // 700 ms. Off, then on at 3 s and 4 s, gives 4 s, since a pass counts from the previous pass
  // even if that one was off. A month change at 4.5 s restarts from 1.5 s.
  struct Caso {
    const char* nome;
    std::vector<Tick> ticks;
    std::int64_t segundos;
    std::chrono::milliseconds resto;
  } casos[] = {
      {"0.8, 0.9 and 0.8 s on", {{0, true}, {800, true}, {1700, true}, {2500, true}}, 2, 500ms},
      {"a 40 s gap adds at most 5", {{0, true}, {40000, true}}, 5, 0ms},
      {"the cap comes before the remainder", {{0, true}, {700, true}, {10700, true}}, 5, 700ms},
      {"off adds nothing", {{0, false}, {1000, false}, {2000, false}}, 0, 0ms},
      {"the first tick has no previous one", {{0, true}}, 0, 0ms},
      {"a pass that sees it on counts since the previous pass",
       {{0, false}, {3000, true}, {4000, true}},
       4,
       0ms},
      {"a new month starts from zero", {{0, true}, {3000, true}, {4500, true, "2026-12"}}, 1, 500ms},
      {"many short passes add up",
       {{0, true}, {300, true}, {600, true}, {900, true}, {1200, true}},
       1,
       200ms},
  };
  for (auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Estatisticas s;
    s.Mes = "2026-11";
    std::optional<InstanteApp> ultimo;
    auto t0 = RelogioApp::now();
    // ultimo moves to every tick whether on or off, as the check below shows.
    for (auto& t : c.ticks) contarTempo(s, ultimo, t.ligado, t0 + std::chrono::milliseconds(t.ms), t.mes);
    EXPECT_EQ(s.Segundos, c.segundos);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(s.resto), c.resto);
    EXPECT_EQ(ultimo, t0 + std::chrono::milliseconds(c.ticks.back().ms));
  }
}

// A month change zeroes the counts, the remainder and salvoEm but keeps the file path. It returns
// true so the new month is written at once.
TEST(Estatisticas, NovoMesZeraTudoMenosOArquivo) {
  Estatisticas s;
  s.Mes = "2026-11";
  s.Quedas = 3;
  s.Segundos = 100;
  s.Trocas = 2;
  s.arquivo = "x/estatisticas.json";
  auto t0 = RelogioApp::now();
  s.salvoEm = t0;
  s.resto = 300ms;
  std::optional<InstanteApp> ultimo;
  EXPECT_TRUE(contarTempo(s, ultimo, false, t0 + 1s, "2026-12")) << "the new month is saved at once";
  EXPECT_EQ(s.Mes, "2026-12");
  EXPECT_EQ(s.Quedas, 0);
  EXPECT_EQ(s.Segundos, 0);
  EXPECT_EQ(s.Trocas, 0);
  EXPECT_FALSE(s.salvoEm);
  EXPECT_EQ(s.resto, 0ms);
  EXPECT_EQ(s.arquivo, "x/estatisticas.json");
}

// The save decision: never saved means save; saved less than 60 s ago means no save; 60 s or more
// means save.
TEST(Estatisticas, QuandoSalvar) {
  struct Caso {
    std::optional<std::chrono::seconds> salvoHa;  // none: never saved
    bool salvar;
  } casos[] = {{std::nullopt, true}, {0s, false}, {59s, false}, {60s, true}, {61s, true}};
  for (auto& c : casos) {
    Estatisticas s;
    s.Mes = "2026-11";
    auto agora = RelogioApp::now();
    if (c.salvoHa) s.salvoEm = agora - *c.salvoHa;
    std::optional<InstanteApp> ultimo;
    EXPECT_EQ(contarTempo(s, ultimo, false, agora, "2026-11"), c.salvar)
        << (c.salvoHa ? c.salvoHa->count() : -1);
  }
}

// Any bad file gives empty statistics with arquivo set and salvoEm empty. Keys are read one by
// one: wrongly typed ones stay empty while a good one, segundos 12, is kept, and 1.5 is not taken
// as an integer. segundos holds values past 32 bits.
TEST(Estatisticas, CarregarNuncaFalha) {
  teste::PastaTemporaria p;
  fs::path arq = fs::path(p.caminho()) / "estatisticas.json";
  struct Caso {
    const char* nome;
    std::optional<std::string> conteudo;  // none: no file
    std::string mes;
    int quedas;
    std::int64_t segundos;
    int trocas;
  } casos[] = {
      {"missing", std::nullopt, "", 0, 0, 0},
      {"not JSON", "{\"mes\":\"2026-11\",", "", 0, 0, 0},
      {"not an object", "[1,2]", "", 0, 0, 0},
      {"good, unknown key ignored", R"({"mes":"2026-10","quedas":4,"segundos":5000000000,"x":1,"trocas":2})",
       "2026-10", 4, 5000000000, 2},
      {"wrong types left empty", R"({"mes":7,"quedas":"4","segundos":12,"trocas":1.5})", "", 0, 12, 0},
  };
  for (auto& c : casos) {
    SCOPED_TRACE(c.nome);
    (void)apagarArquivo(arq);
    if (c.conteudo) {
      ASSERT_TRUE(escreverArquivo(arq, *c.conteudo));
    }
    auto s = carregarEstatisticas(arq);
    EXPECT_EQ(s.Mes, c.mes);
    EXPECT_EQ(s.Quedas, c.quedas);
    EXPECT_EQ(s.Segundos, c.segundos);
    EXPECT_EQ(s.Trocas, c.trocas);
    EXPECT_EQ(s.arquivo, arq);
    EXPECT_FALSE(s.salvoEm);
  }
}

// Saving writes compact JSON in a fixed key order and sets salvoEm, and reloading gives the same
// JSON. The file must also be readable only by its owner.
TEST(Estatisticas, SalvarCompactoNaOrdemSoDoDono) {
  teste::PastaTemporaria p;
  fs::path arq = fs::path(p.caminho()) / "estatisticas.json";
  auto s = carregarEstatisticas(arq);
  s.Mes = "2026-11";
  s.Quedas = 1;
  s.Segundos = 2;
  s.Trocas = 3;
  auto agora = RelogioApp::now();
  s.salvar(agora);
  EXPECT_EQ(s.salvoEm, agora);
  EXPECT_EQ(lerArquivo(arq).value_or(""), R"({"mes":"2026-11","quedas":1,"segundos":2,"trocas":3})");
  auto de_novo = carregarEstatisticas(arq);
  EXPECT_EQ(de_novo.json(), s.json());

  // A folder that cannot be written to: no error, the counts stay, the time is noted.
  Estatisticas perdido = s;
  perdido.arquivo = fs::path(p.caminho()) / "nao-existe" / "estatisticas.json";
  perdido.salvar(agora + 1s);
  EXPECT_EQ(perdido.salvoEm, agora + 1s);
  EXPECT_EQ(perdido.Quedas, 1);
  EXPECT_FALSE(fs::exists(perdido.arquivo));
  EXPECT_TRUE(teste::soDoDono(arq));  // last: wine cannot show it and skips
}

// The application's tick: a file from an earlier month becomes this month's zeros on
// the first pass, and the events carry the local time.
TEST(Estatisticas, PrimeiraPassadaDeOutroMesGravaZeros) {
  teste::PastaTemporaria p;
  fs::path pasta = p.caminho();
  ASSERT_TRUE(escreverArquivo(pasta / "estatisticas.json",
                              R"({"mes":"1999-01","quedas":9,"segundos":99,"trocas":9})"));
  auto app = novoApp(pasta, {});
  std::lock_guard l(app->mu);
  EXPECT_EQ(app->stats.Quedas, 9) << "loaded as it is; the month is checked by the tick";
  std::time_t parede = std::time(nullptr);
  // The tick takes the monotonic instant and the wall time separately; the month key comes from
  // the wall time.
  app->contarTempo(RelogioApp::now(), parede);
  std::string mes = chaveMes(horaLocal(parede));
  EXPECT_EQ(lerArquivo(pasta / "estatisticas.json").value_or(""),
            R"({"mes":")" + mes + R"(","quedas":0,"segundos":0,"trocas":0})");
  // evento formats printf-style. Its hour is local 24-hour "HH:MM", which the regex bounds to
  // 00-23 and 00-59.
  app->evento("info", "%s e %d", "texto", 42);
  ASSERT_EQ(app->eventos.size(), 1u);
  EXPECT_EQ(app->eventos[0].Texto, "texto e 42");
  EXPECT_EQ(app->eventos[0].Tipo, "info");
  EXPECT_TRUE(std::regex_match(app->eventos[0].Hora, std::regex(R"(([01]\d|2[0-3]):[0-5]\d)")))
      << app->eventos[0].Hora;
}
