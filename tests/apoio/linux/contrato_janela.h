/*
 * Each test's SetUp makes the window through the maker, on the test process's X server, with its
 * data folder inside a temporary folder, and TearDown destroys it. Tests register bound functions,
 * HTML or dispatched work first, then call rodar, which blocks in the window's loop until
 * something calls terminar; results gathered in locals are checked after the loop returns. Work
 * that must happen while the loop runs, such as finding the window on the X server, runs on a
 * separate thread joined after rodar.
 */
#pragma once
// The window shell's contract, one suite for every way the window is made: bound
// functions called by a page, dispatch from many threads, terminate from another task,
// the close button, the window's folder and its looks, on an X server of the test's
// own. A program instantiates it with a maker type:
//   struct M { static Resultado<std::shared_ptr<Janela>> criar(const OpcoesJanela&);
//              static constexpr bool limitaArgumentos; };  // large calls refused
//   INSTANTIATE_TYPED_TEST_SUITE_P(Nome, ContratoJanela, M);
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <regex>
#include <thread>

#include "apoio/linux/tela.h"
#include "apoio/processo.h"
#include "plataforma/janela.h"

namespace teste {

using namespace varsolin;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs the loop; a watchdog ends it after 60 s so that a fault fails instead of hanging.
// False when the watchdog had to end it.
inline bool rodarComVigia(const std::shared_ptr<Janela>& janela) {
  std::mutex mu;
  std::condition_variable cv;
  bool fim = false, estourou = false;
  // The watchdog waits on cv for fim; if 60 s pass first it sets estourou and dispatches terminar
  // onto the window's loop, since rodar is blocking the test's thread.
  std::thread vigia([&] {
    std::unique_lock l(mu);
    if (!cv.wait_for(l, 60s, [&] { return fim; })) {
      estourou = true;
      // The lambda holds its own shared_ptr, so the window outlives the queued call.
      janela->despachar([j = janela] { j->terminar(); });
    }
  });
  janela->rodar();
  {
    std::lock_guard l(mu);
    // Setting fim under the lock before notifying means the watchdog either sees it in the
    // predicate or is woken, and cannot fire after the loop ended normally.
    fim = true;
  }
  cv.notify_all();
  vigia.join();
  return !estourou;
}

template <class Fabrica>
class ContratoJanela : public testing::Test {
 protected:
  void SetUp() override {
    // A test stops here when no X server could be started.
    ASSERT_TRUE(usarTelaDoProcesso()) << "Xvfb did not start";
    OpcoesJanela o;
    // PastaDaJanelaSoDoDono checks the mode of this folder after the window made it.
    o.dados = fs::path(pasta.caminho()) / "janela";
    o.titulo = "Varsolin";
    o.largura = 1000;
    o.altura = 720;
    auto j = Fabrica::criar(o);
    ASSERT_TRUE(j) << j.error().texto;
    janela = *j;
  }
  void TearDown() override {
    // destruir runs only when SetUp got as far as a window.
    if (janela) janela->destruir();
  }

  void rodar() {
    estourou = !rodarComVigia(janela);
    EXPECT_FALSE(estourou) << "the loop was ended by the watchdog";
  }

  PastaTemporaria pasta;
  std::shared_ptr<Janela> janela;
  std::atomic<bool> estourou = false;
};

TYPED_TEST_SUITE_P(ContratoJanela);

TYPED_TEST_P(ContratoJanela, PaginaChamaFuncoesComTodosOsTiposJson) {
  JsonOrdenado relato;
  std::thread::id fio = std::this_thread::get_id();
  // Every bound function must run on the thread that called rodar; sempreNoFio turns false on any
  // call from elsewhere.
  bool sempreNoFio = true;
  this->janela->vincular("eco", funcaoLigada([&](std::string s, std::int64_t n, double d, bool b,
                                                 JsonOrdenado nulo, JsonOrdenado obj, JsonOrdenado lista) {
                           sempreNoFio = sempreNoFio && std::this_thread::get_id() == fio;
                           return JsonOrdenado::array({s, n, d, b, nulo, obj, lista});
                         }));
  int nadas = 0;
  this->janela->vincular("nada", funcaoLigada([&] { nadas++; }));
  // Quotes, a closing script tag, a line separator and a byte that is not UTF-8.
  this->janela->vincular("recusa", [&](const JsonOrdenado&) -> Resultado<JsonOrdenado> {
    return falha("recusada: n\xC3\xA3o d\xC3\xA1 \"agora\"\xFF");
  });
  this->janela->vincular("textoRuim",
                         funcaoLigada([] { return std::string("a\"b</script>\xE2\x80\xA8\xFF") + "c"; }));
  // relatar ends the loop, so rodar returns only after the page has reported every case, or when
  // the watchdog fires.
  this->janela->vincular("relatar", funcaoLigada([&](JsonOrdenado r) {
                           relato = std::move(r);
                           this->janela->terminar();
                         }));
  // The page calls each binding in order and stores either the result or the rejection reason; the
  // 70000-character argument probes the size limit, seven numbers give a wrong type in argument 1,
  // and a single argument gives a count mismatch.
  this->janela->definirHtml(R"(<!doctype html><meta charset="utf-8"><body><script>
(async () => {
  const r = {};
  r.eco = await eco("aspas \" e <\/script> e ç", 42, -1.5, true, null, {a: [1, {b: "c"}]}, [1, "dois", false]);
  r.nada = await nada();
  try { await recusa(); r.recusa = "resolvida"; } catch (e) { r.recusa = e; }
  try { await eco("x".repeat(70000), 1, 1, true, null, {}, []); r.grande = "resolvida"; } catch (e) { r.grande = e; }
  try { await eco(1, 2, 3, 4, 5, 6, 7); r.tipoErrado = "resolvida"; } catch (e) { r.tipoErrado = e; }
  try { await eco("só um"); r.faltando = "resolvida"; } catch (e) { r.faltando = e; }
  r.texto = await textoRuim();
  r.tipos = [typeof eco, typeof relatar];
  await relatar(r);
})();
</script>)");
  this->rodar();

  ASSERT_TRUE(relato.is_object()) << relato.dump();
  EXPECT_EQ(relato["eco"], JsonOrdenado::parse(R"(["aspas \" e </script> e ç", 42, -1.5, true, null,
                                                    {"a": [1, {"b": "c"}]}, [1, "dois", false]])"));
  EXPECT_TRUE(relato["nada"].is_null());
  EXPECT_EQ(nadas, 1);
  // The byte that is not UTF-8 comes back as the replacement character, while the quotes and valid
  // UTF-8 reach the page unchanged as the rejection value.
  EXPECT_EQ(relato["recusa"], "recusada: n\xC3\xA3o d\xC3\xA1 \"agora\"\xEF\xBF\xBD") << relato.dump();
  // The window's process refuses arguments too large for the program, and goes on.
  EXPECT_EQ(relato["grande"], TypeParam::limitaArgumentos ? "argumentos grandes demais" : "resolvida");
  ASSERT_TRUE(relato["tipoErrado"].is_string()) << relato.dump();
  // Only parts of the error texts are pinned: which argument failed, and the expected versus the
  // given count.
  EXPECT_NE(relato["tipoErrado"].get<std::string>().find("argumento 1"), std::string::npos) << relato.dump();
  ASSERT_TRUE(relato["faltando"].is_string()) << relato.dump();
  EXPECT_NE(relato["faltando"].get<std::string>().find("esperava 7 argumentos, vieram 1"), std::string::npos);
  EXPECT_EQ(relato["texto"],
            "a\"b</script>\xE2\x80\xA8\xEF\xBF\xBD"
            "c");
  // Bound functions appear to the page as global functions.
  EXPECT_EQ(relato["tipos"], JsonOrdenado::parse(R"(["function", "function"])"));
  EXPECT_TRUE(sempreNoFio);
}

// Eight threads each queue 200 callbacks while the loop runs; each callback marks its own slot k =
// f * 200 + i, so thread 3's call 5 marks slot 605, and the 1600th to run ends the loop. feitas
// and vezes are shared without a lock, relying on every callback running on the window's thread.
TYPED_TEST_P(ContratoJanela, DespachoDeOitoFiosRodaCadaFuncaoUmaVezNoFioDaJanela) {
  constexpr int FIOS = 8, CADA = 200;
  std::vector<int> vezes(FIOS * CADA, 0);
  int feitas = 0;
  bool foraDoFio = false;
  auto fio = std::this_thread::get_id();
  std::vector<std::thread> fios;
  for (int f = 0; f < FIOS; f++)
    fios.emplace_back([&, f] {
      for (int i = 0; i < CADA; i++)
        this->janela->despachar([&, k = f * CADA + i] {
          foraDoFio = foraDoFio || std::this_thread::get_id() != fio;
          vezes[k]++;
          if (++feitas == FIOS * CADA) this->janela->terminar();
        });
    });
  this->rodar();
  // Every dispatch was queued before feitas could reach 1600, so the threads are done or
  // finishing.
  for (auto& t : fios) t.join();
  EXPECT_FALSE(foraDoFio);
  EXPECT_EQ(feitas, FIOS * CADA);
  // Each slot must be exactly 1: a lost call leaves a 0, a doubled one a 2.
  EXPECT_EQ(std::count(vezes.begin(), vezes.end(), 1), FIOS * CADA);
}

// terminar comes from another thread, through despachar, about 300 ms after the loop starts.
TYPED_TEST_P(ContratoJanela, TerminarDespachadoDeOutraTarefaEncerraOLaco) {
  std::thread t([j = this->janela] {
    std::this_thread::sleep_for(300ms);
    j->despachar([j] { j->terminar(); });
  });
  this->rodar();
  t.join();
}

// No code calls terminar here, so only the close request found and sent by the helper thread can
// end the loop before the watchdog; pedido is true only when the window was found and
// pedirFechamento returned true.
TYPED_TEST_P(ContratoJanela, BotaoDeFecharEncerraOLaco) {
  this->janela->definirHtml("<!doctype html><body>ok</body>");
  bool pedido = false;
  std::thread t([&] {
    auto id = teste::telaDoProcesso().janela("Varsolin");
    pedido = !id.empty() && teste::telaDoProcesso().pedirFechamento(id);
  });
  this->rodar();
  t.join();
  EXPECT_TRUE(pedido);
}

// The data folder given in SetUp must exist as a directory with mode exactly 0700.
TYPED_TEST_P(ContratoJanela, PastaDaJanelaSoDoDono) {
  fs::path p = fs::path(this->pasta.caminho()) / "janela";
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// What X itself says of the window: title, size, minimum size, place and icon.
TYPED_TEST_P(ContratoJanela, TituloTamanhoMinimoCentroEIcone) {
  // The minimum hint comes first, then the normal size; X must report both.
  this->janela->tamanho(480, 560, DicaTamanho::minimo);
  this->janela->tamanho(1000, 720, DicaTamanho::nenhuma);
  this->janela->definirHtml("<!doctype html><body>ok</body>");
  std::map<std::string, std::string> x{{"DISPLAY", teste::telaDoProcesso().display()}};
  std::string id, info, dicas, icone, nome;
  // Queries run while the loop shows the window, then this thread ends the loop itself, whether or
  // not the window was found.
  std::thread t([&] {
    id = teste::telaDoProcesso().janela("Varsolin");
    if (!id.empty()) {
      info = teste::rodar({"xwininfo", "-id", id}, x).saida;
      dicas = teste::rodar({"xprop", "-id", id, "WM_NORMAL_HINTS"}, x).saida;
      nome = teste::rodar({"xprop", "-id", id, "_NET_WM_NAME"}, x).saida;
      icone =
          teste::rodar({"xprop", "-id", id, "-len", "10000000", "-notype", "32c", "_NET_WM_ICON"}, x).saida;
    }
    this->janela->despachar([j = this->janela] { j->terminar(); });
  });
  this->rodar();
  t.join();
  ASSERT_FALSE(id.empty()) << "no visible window named Varsolin";
  EXPECT_NE(nome.find("\"Varsolin\""), std::string::npos) << nome;
  EXPECT_NE(info.find("Width: 1000"), std::string::npos) << info;
  EXPECT_NE(info.find("Height: 720"), std::string::npos) << info;
  // The screen is 1280 by 1024 and no window manager moves the window.
  EXPECT_NE(info.find("Absolute upper-left X:  140"), std::string::npos) << info;
  // Centred: x = (1280 - 1000) / 2 = 140 and y = (1024 - 720) / 2 = 152.
  EXPECT_NE(info.find("Absolute upper-left Y:  152"), std::string::npos) << info;
  EXPECT_NE(dicas.find("minimum size: 480 by 560"), std::string::npos) << dicas;
  // _NET_WM_ICON: width, height, pixels, for each size in turn.
  std::smatch m;
  // With -notype and format 32c the values follow "= " as a comma list, so the first two numbers
  // are the first icon's width and height, expected 256.
  ASSERT_TRUE(std::regex_search(icone, m, std::regex(R"(= (\d+), (\d+),)"))) << icone.substr(0, 200);
  EXPECT_EQ(m[1], "256");
  EXPECT_EQ(m[2], "256");
  // Each smaller size must appear as a "N, N, " width and height pair somewhere in the list.
  for (int tam : {64, 48, 32, 16}) {
    auto par = ", " + std::to_string(tam) + ", " + std::to_string(tam) + ", ";
    EXPECT_NE(icone.find(par), std::string::npos) << "no " << tam << "-pixel icon";
  }
}

// Every TYPED_TEST_P above must be listed here; gtest reports a defined but unregistered test as
// an error.
REGISTER_TYPED_TEST_SUITE_P(ContratoJanela, PaginaChamaFuncoesComTodosOsTiposJson,
                            DespachoDeOitoFiosRodaCadaFuncaoUmaVezNoFioDaJanela,
                            TerminarDespachadoDeOutraTarefaEncerraOLaco, BotaoDeFecharEncerraOLaco,
                            PastaDaJanelaSoDoDono, TituloTamanhoMinimoCentroEIcone);

}  // namespace teste
