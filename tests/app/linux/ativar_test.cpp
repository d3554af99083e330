// "--ativar" and the stored account as the program itself sees them.
#include <gtest/gtest.h>

#include "apoio/processo.h"
#include "base/arquivos.h"
#include "conta/ativacao.h"
#include "conta/conta.h"

using namespace varsolin;

namespace {
struct Ambiente {
  teste::PastaTemporaria dados, execucao, config;
  std::map<std::string, std::string> vars() const {
    return {{"LOCALAPPDATA", dados.caminho()},
            {"XDG_RUNTIME_DIR", execucao.caminho()},
            {"XDG_CONFIG_HOME", config.caminho()},
            {"DISPLAY", ""},
            {"WAYLAND_DISPLAY", ""}};
  }
  fs::path pasta() const { return fs::path(dados.caminho()) / "Varsolin"; }
  std::string log() const { return lerArquivo(pasta() / "varsolin.log").value_or(""); }
};
}  // namespace

TEST(AtivarPrograma, CodigoCurtoRecusadoSemRede) {
  // Refused before any traffic, so the built-in relay list is never contacted.
  Ambiente a;
  auto r = teste::rodar({VARSOLIN_EXE, "--ativar", "ABCD-EFG1"}, a.vars());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.saida, "ativar: false " + std::string(ERRO_CODIGO) + "\n");
  EXPECT_FALSE(fs::exists(a.pasta() / "conta.json"));
}

TEST(AtivarPrograma, ContaDeOutroUsuarioIniciaSemConta) {
  Ambiente a;
  ASSERT_TRUE(criarPastas(a.pasta()));
  Conta c;
  c.Codigo = "ABCDEFGH";
  c.token = {1, 2, 3, 4, 5, 6, 7, 8};
  teste::PastaTemporaria outroUsuario;
  ::setenv("XDG_CONFIG_HOME", outroUsuario.caminho().c_str(), 1);
  ASSERT_TRUE(c.salvar(a.pasta() / "conta.json"));
  // This user has a key of its own, made by a save of its own: it still does not open the file.
  ::setenv("XDG_CONFIG_HOME", a.config.caminho().c_str(), 1);
  ASSERT_TRUE(c.salvar(fs::path(a.config.caminho()) / "proprio.json"));
  ::unsetenv("XDG_CONFIG_HOME");

  teste::Processo p({VARSOLIN_EXE}, a.vars());
  ASSERT_TRUE(teste::esperarAte([&] { return a.log().find(" conta: ") != std::string::npos; })) << a.log();
  EXPECT_NE(
      a.log().find(
          " conta: ativacao de outro PC ou usuario: chave de outro usuario ou PC, ou dados alterados\n"),
      std::string::npos)
      << a.log();
  EXPECT_TRUE(p.vivo()) << "the program goes on without an account";
  EXPECT_EQ(p.terminar(), 0);
  EXPECT_TRUE(fs::exists(a.pasta() / "conta.json")) << "the file stays until a new save";
}

TEST(AtivarPrograma, SemArquivoNadaERegistrado) {
  Ambiente a;
  teste::Processo p({VARSOLIN_EXE}, a.vars());
  ASSERT_TRUE(teste::esperarAte([&] { return a.log().find("iniciando") != std::string::npos; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(p.terminar(), 0);
  EXPECT_EQ(a.log().find("conta"), std::string::npos) << a.log();
}
