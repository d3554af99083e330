// The program as built opens its window with an account, on an X server and in a
// network namespace of the test's own; stopping it (SIGTERM or the close button) runs
// the shutdown, which turns protection off first. A picture of the window is left in
// the build folder for people to look at.
#include <gtest/gtest.h>

#include "apoio/conta_de_teste.h"
#include "apoio/linux/filhos.h"
#include "apoio/linux/programa.h"
#include "apoio/linux/rede_propria.h"
#include "apoio/linux/tela.h"
#include "apoio/processo.h"
#include "base/arquivos.h"

using namespace varsolin;
using namespace std::chrono_literals;

namespace {

class JanelaDoPrograma : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rede.ok());
    ASSERT_TRUE(tela.ok());
    ASSERT_TRUE(criarPastas(a.pasta()));
    auto salva = a.salvarConta(teste::contaDeTeste());
    ASSERT_TRUE(salva) << salva.error().texto;
  }
  // Started with protection requested, so that shutdown has an engine to stop.
  std::unique_ptr<teste::Processo> iniciar() {
    auto vars = a.vars();
    vars["DISPLAY"] = tela.display();
    return std::make_unique<teste::Processo>(std::vector<std::string>{VARSOLIN_EXE, "--ligar"}, vars);
  }
  bool noLog(std::string_view s, std::chrono::seconds limite) {
    return teste::esperarAte([&] { return a.log().find(s) != std::string::npos; }, limite);
  }

  teste::RedePropria rede;  // the program changes route metrics: only in here
  teste::Tela tela;
  teste::AmbientePrograma a;
};

TEST_F(JanelaDoPrograma, AbreComContaEOSigtermEncerra) {
  auto p = iniciar();
  auto id = tela.janela("Varsolin", 30s);
  ASSERT_FALSE(id.empty()) << a.log();
  // GTK and WebKit are loaded by the window's process alone, never by the program.
  auto janela = teste::filhoRodando(p->pid(), "varsolin-janela");
  ASSERT_TRUE(janela);
  auto mapas = [](int pid) { return lerArquivo("/proc/" + std::to_string(pid) + "/maps").value_or(""); };
  for (std::string biblioteca : {"/libgtk-3.so", "/libwebkit2gtk-4.1.so"}) {
    EXPECT_EQ(mapas(p->pid()).find(biblioteca), std::string::npos) << biblioteca;
    EXPECT_NE(mapas(*janela).find(biblioteca), std::string::npos) << biblioteca;
  }
  ASSERT_TRUE(noLog("evento: Ligado. Pode entrar no Tibia.", 120s)) << a.log();
  // The page polls once a second: let it show the new state. A blank window makes a
  // picture of a few hundred bytes; the page's makes tens of kilobytes.
  std::this_thread::sleep_for(3s);
  auto foto = fs::path(VARSOLIN_EXE).parent_path() / "janela-programa.png";
  EXPECT_TRUE(teste::esperarAte(
      [&] {
        std::error_code ec;
        return tela.fotografar(id, foto) && fs::file_size(foto, ec) > 10'000u;
      },
      60s));
  EXPECT_EQ(p->terminar(), 0);
  EXPECT_NE(a.log().find("evento: Desligado. O PC voltou para a internet normal."), std::string::npos)
      << a.log();
  EXPECT_TRUE(fs::is_directory(a.pasta() / "janela"));
}

TEST_F(JanelaDoPrograma, BotaoDeFecharEncerra) {
  auto p = iniciar();
  auto id = tela.janela("Varsolin", 30s);
  ASSERT_FALSE(id.empty()) << a.log();
  ASSERT_TRUE(noLog("evento: Ligado. Pode entrar no Tibia.", 120s)) << a.log();
  ASSERT_TRUE(tela.pedirFechamento(id));
  EXPECT_TRUE(teste::esperarAte([&] { return !p->vivo(); }, 30s));
  EXPECT_NE(a.log().find("evento: Desligado. O PC voltou para a internet normal."), std::string::npos)
      << a.log();
}

TEST_F(JanelaDoPrograma, SemTelaAvisaEsai) {
  auto r = teste::rodar({VARSOLIN_EXE}, a.vars());  // DISPLAY and WAYLAND_DISPLAY unset
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.erros.find("Não consegui abrir a janela."), std::string::npos) << r.erros;
}

}  // namespace
