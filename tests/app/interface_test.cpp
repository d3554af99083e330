// The page's functions as start-up binds them, through the binding contract, on a
// window that only records: each call reaches the application object.
#include "app/interface.h"

#include <gtest/gtest.h>

#include "apoio/processo.h"
#include "conta/servico.h"

using namespace varsolin;
using namespace std::chrono_literals;

namespace {

// A window whose display calls do nothing. injetar records every script, so the bindings made by
// prepararJanela can be observed. chamar wraps a call in the {id, nome, args} message and returns
// the script that settles it.
class JanelaGravada : public Janela {
 public:
  void tamanho(int, int, DicaTamanho) override {}
  void definirHtml(const std::string&) override {}
  void rodar() override {}
  void despachar(std::function<void()>) override {}
  void terminar() override {}
  void destruir() override {}
  // The page's call, as the shell hands it over; returns the settling script.
  std::string chamar(const std::string& nome, JsonOrdenado args) const {
    return ligacoes.receber(
        jsonTexto(JsonOrdenado{{"id", 1}, {"nome", nome}, {"args", std::move(args)}}, false));
  }
  std::vector<std::string> scripts;

 protected:
  void injetar(const std::string& script) override { scripts.push_back(script); }
};

}  // namespace

TEST(Interface, AsOnzeFuncoesNaOrdemChegamAoApp) {
  teste::PastaTemporaria pasta;
  // No server listens on these loopback ports, so any duplicator made later gets no answers.
  auto app = novoApp(pasta.caminho(), {{0x7F000001, 9}, {0x7F000001, 10}});
  // Nothing listens there: every account-service call fails at once.
  app->fonteContas.bases = {"https://127.0.0.1:1"};
  auto janela = std::make_shared<JanelaGravada>();
  prepararJanela(janela, app);

  // Exactly eleven binding scripts are expected, one per function, in this order.
  std::vector<std::string> esperados;
  for (auto n : {"estado", "ligar", "desligar", "ativar", "entrar", "cadastrar", "vincular",
                 "tornarPrincipal", "trocarCodigo", "instalarAtualizacao", "testarPing"})
    esperados.push_back(Ligacoes::scriptNome(n));
  EXPECT_EQ(janela->scripts, esperados);

  // The calls only start tasks, so each check polls the App under app->mu for up to 30 s.
  auto pronto = [&](auto f) {
    return teste::esperarAte(
        [&] {
          std::lock_guard l(app->mu);
          return f();
        },
        30s);
  };
  // A call is settled with ok:true as soon as it is accepted, even when the task it starts later
  // fails.
  auto ok = [](const std::string& r) { return r.find(R"("ok":true)") != std::string::npos; };

  EXPECT_TRUE(ok(janela->chamar("entrar", JsonOrdenado::array({"ana@exemplo.com", "s3nha"}))));
  EXPECT_TRUE(pronto([&] { return !app->ativando && app->erroAtivacao == ERRO_SEM_SERVICO; }));
  {
    std::lock_guard l(app->mu);
    // Clearing the error lets the next check see the one left by cadastrar itself.
    app->erroAtivacao.clear();
  }
  EXPECT_TRUE(ok(janela->chamar("cadastrar", JsonOrdenado::array({"Ana", "ana@exemplo.com", "s3nha"}))));
  EXPECT_TRUE(pronto([&] { return !app->ativando && app->erroAtivacao == ERRO_SEM_SERVICO; }));

  Conta c;
  c.Codigo = "ABCDEFGH";
  c.ID = 7;
  {
    std::lock_guard l(app->mu);
    // vincular needs an account in place, so one is installed directly first.
    app->usarConta(c);
  }
  EXPECT_TRUE(ok(janela->chamar("vincular", JsonOrdenado::array({"ana@exemplo.com", "s3nha"}))));
  EXPECT_TRUE(pronto([&] { return !app->vinculando && app->erroVinculo == ERRO_SEM_SERVICO; }));

  EXPECT_TRUE(ok(janela->chamar("trocarCodigo", JsonOrdenado::array())));
  // trocarCodigo drops both the account and its duplicator.
  EXPECT_TRUE(pronto([&] { return !app->conta && !app->dup; }));

  {
    std::lock_guard l(app->mu);
    // With Tibia marked as protected, installing an update is refused with the message checked
    // below.
    app->novaVersao = std::make_shared<const atualizacao::Atualizacao>();
    app->tibia = "protegido";
  }
  EXPECT_TRUE(ok(janela->chamar("instalarAtualizacao", JsonOrdenado::array())));
  EXPECT_TRUE(pronto([&] { return app->erroAtualiza.starts_with("Saia do personagem antes"); }));

  EXPECT_TRUE(ok(janela->chamar("testarPing", JsonOrdenado::array())));
  EXPECT_TRUE(pronto([&] { return app->teste.Estado == "erro"; }));
  app->encerrar();
}
