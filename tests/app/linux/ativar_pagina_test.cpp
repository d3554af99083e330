// The page's code entry against the relay stand-in on loopback.
#include <gtest/gtest.h>

#include "apoio/processo.h"
#include "apoio/protecao.h"
#include "app/app.h"
#include "base/arquivos.h"
#include "rele_ficticio.h"

using namespace varsolin;
using namespace std::chrono_literals;

namespace {

// The one code the relay accepts in these tests; ID 41 is what the App's account must carry after
// a successful activation.
const rele::Codigo ANA{"ABCDEFGH", "Ana Souza", 41, "5e171e1ac0ffee42", "10.66.0.41/32", "U0VSVklET1I="};

// The relay starts fresh for each test on its own two addresses, and the App is given both.
// TearDown stops the App's tasks before the fixture goes away.
struct AtivarPagina : testing::Test {
  void SetUp() override {
    rele::Opcoes o;
    o.codigos = {ANA};
    rele = rele::ReleFicticio::iniciar(o).value();
    app = novoApp(pasta.caminho(), {rele->endereco(0), rele->endereco(1)});
  }
  void TearDown() override { app->encerrar(); }
  // Polls under the lock until ativando clears, for at most 30 s.
  bool terminou() {
    return teste::esperarAte(
        [&] {
          std::lock_guard l(app->mu);
          return !app->ativando;
        },
        30s);
  }
  teste::ProtecaoIsolada protecao;
  teste::PastaTemporaria pasta;
  std::unique_ptr<rele::ReleFicticio> rele;
  std::shared_ptr<App> app;
};

}  // namespace

// ativar takes the code in lower case with its hyphen. It clears the previous error and sets
// ativando before returning. A second call while the first is still running is dropped, so the
// relay sees exactly one activation request.
TEST_F(AtivarPagina, SucessoSalvaTrocaODuplicadorEDaAsBoasVindas) {
  {
    std::lock_guard l(app->mu);
    app->erroAtivacao = "erro de antes";
  }
  app->ativar("abcd-efgh");
  {
    std::lock_guard l(app->mu);
    EXPECT_TRUE(app->ativando);
    EXPECT_TRUE(app->erroAtivacao.empty());
  }
  app->ativar("abcd-efgh");  // dropped while the first runs
  ASSERT_TRUE(terminou());
  EXPECT_EQ(rele->recebidos(0, protocolo::Tipo::ativacao), 1u) << "the second request did nothing";
  std::lock_guard l(app->mu);
  ASSERT_TRUE(app->conta);
  EXPECT_EQ(app->conta->ID, 41u);
  ASSERT_TRUE(app->dup);
  EXPECT_TRUE(app->erroAtivacao.empty());
  ASSERT_EQ(app->eventos.size(), 1u);
  EXPECT_EQ(app->eventos[0].Texto, "Código ativado. Bem-vindo, Ana Souza!");
  EXPECT_EQ(app->eventos[0].Tipo, "ok");
  auto salva = carregarConta(fs::path(pasta.caminho()) / "conta.json");
  ASSERT_TRUE(salva);
  EXPECT_EQ(salva->ID, 41u);
}

// A refused code leaves the earlier account and its duplicator in place. It adds no event and
// writes no conta.json.
TEST_F(AtivarPagina, FalhaGuardaOErroEMantemAConta) {
  Conta antiga;
  antiga.Codigo = "ZZZZZZZZ";
  antiga.Nome = "Bia";
  antiga.ID = 9;
  antiga.token = {1, 2, 3, 4, 5, 6, 7, 8};
  std::shared_ptr<Duplicador> dupAntigo;
  {
    std::lock_guard l(app->mu);
    app->usarConta(antiga);
    dupAntigo = app->dup;
  }
  rele->modoAtivacao(rele::ModoAtivacao::erro, "Código bloqueado.");
  app->ativar("ABCD-EFGH");
  ASSERT_TRUE(terminou());
  {
    std::lock_guard l(app->mu);
    EXPECT_EQ(app->erroAtivacao, "Código bloqueado.");
    EXPECT_EQ(app->conta->ID, 9u);
    EXPECT_EQ(app->dup, dupAntigo);
    EXPECT_TRUE(app->eventos.empty());
  }
  EXPECT_FALSE(fs::exists(fs::path(pasta.caminho()) / "conta.json"));
  // A short code fails before any traffic, and the error is replaced.
  app->ativar("ABCD-EFG1");
  ASSERT_TRUE(terminou());
  std::lock_guard l(app->mu);
  EXPECT_EQ(app->erroAtivacao, "O código tem 8 letras e números, tipo ABCD-EFGH.");
}
