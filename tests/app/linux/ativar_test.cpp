// "--ativar" and the stored account as the program itself sees them.
#include <gtest/gtest.h>

#include "apoio/linux/programa.h"
#include "apoio/processo.h"
#include "apoio/tela_programa.h"
#include "base/arquivos.h"
#include "conta/ativacao.h"
#include "conta/conta.h"

using namespace varsolin;

namespace {
using Ambiente = teste::AmbientePrograma;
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
  ASSERT_TRUE(a.comChaveDe(outroUsuario, [&] { return c.salvar(a.pasta() / "conta.json"); }));
  // This user has a key of its own, made by a save of its own: it still does not open the file.
  ASSERT_TRUE(
      a.comChaveDe(a.config, [&] { return c.salvar(fs::path(a.config.caminho()) / "proprio.json"); }));

  teste::Processo p(teste::semRede({VARSOLIN_EXE}), teste::comTela(a.vars()));
  ASSERT_TRUE(teste::esperarAte([&] { return a.log().find(" conta: ") != std::string::npos; })) << a.log();
  EXPECT_NE(
      a.log().find(
          " conta: ativacao de outro PC ou usuario: chave de outro usuario ou PC, ou dados alterados\n"),
      std::string::npos)
      << a.log();
  EXPECT_TRUE(p.vivo()) << "the program goes on without an account";
  // Its window watches for the request to stop from its creation on.
  EXPECT_TRUE(teste::esperarAte([&] { return fs::exists(a.pasta() / "janela"); }));
  EXPECT_EQ(p.terminar(), 0);
  EXPECT_TRUE(fs::exists(a.pasta() / "conta.json")) << "the file stays until a new save";
}

TEST(AtivarPrograma, SemArquivoNadaERegistrado) {
  // This mode loads the account as a normal start does and ends right after, saying
  // there is none: the log is read once the load is over.
  Ambiente a;
  auto r = teste::rodar({VARSOLIN_EXE, "--teste-ping"}, a.vars());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.saida, "ative antes com --ativar CODIGO\n");
  EXPECT_NE(a.log().find("iniciando"), std::string::npos) << a.log();
  EXPECT_EQ(a.log().find("conta"), std::string::npos) << a.log();
}
