// A log-in all the way, in the network bench: the account-service stand-in (HTTPS) and
// the relay stand-in live on the internet side; the application object, its tasks and
// its duplicator live in the PC. E-mail and password give the code, the code enrols
// over the relay, "conta.json" keeps the e-mail, and the new duplicator pings.
#include <gtest/gtest.h>

#include "apoio/bancada.h"
#include "apoio/conta_ficticia.h"
#include "apoio/linux/rele_na_bancada.h"
#include "apoio/processo.h"
#include "apoio/protecao.h"
#include "app/app.h"
#include "base/arquivos.h"
#include "base/log.h"

using namespace varsolin;
using namespace std::chrono_literals;

namespace {

const rele::Codigo ANA{"ABCD2345", "Ana Souza", 41, "5e171e1ac0ffee42", "10.66.0.41/32", "U0VSVklET1I="};
const std::string SENHA = "s3nha-da-ana";

}  // namespace

TEST(EntrarBancada, DoEmailAoDuplicadorPingando) {
  teste::ProtecaoIsolada protecao;
  teste::PastaTemporaria temp;
  auto b = teste::Bancada::criar({{"cabo0", 10, true, false, teste::Fingir::nada}});
  ASSERT_TRUE(b) << b.error().texto;
  auto bancada = std::move(*b);
  auto rele = teste::releNaBancada(*bancada, {ANA});
  ASSERT_TRUE(rele);
  auto ipServico = bancada->novoServidor();
  ASSERT_TRUE(ipServico);
  teste::ContaFicticia servico({"normal"}, {{ANA.codigo, ANA.nome, "ana@exemplo.com", SENHA}}, false,
                               textoIp(*ipServico), bancada->comando(bancada->internet(), {}));
  ASSERT_EQ(servico.erro(), "");

  fs::path dados = fs::path(temp.caminho()) / "dados";
  ASSERT_TRUE(criarPastas(dados));
  iniciarLog(fs::path(temp.caminho()) / "varsolin.log");
  auto app = novoApp(dados, {rele->endereco(0), rele->endereco(1)});
  app->fonteContas.bases = servico.bases();
  app->fonteContas.autoridade = servico.autoridade();
  ASSERT_TRUE(bancada->executar(bancada->pc(), [&] {
    auto links = listarLinks();
    ASSERT_TRUE(links) << links.error().texto;
    {
      std::lock_guard l(app->mu);
      app->infos = *links;
    }
    // The task it starts is born in the PC, and so is everything it makes.
    app->entrar("ana@exemplo.com", SENHA);
  }));
  ASSERT_TRUE(teste::esperarAte(
      [&] {
        std::lock_guard l(app->mu);
        return !app->ativando;
      },
      60s));
  std::shared_ptr<Duplicador> dup;
  {
    std::lock_guard l(app->mu);
    EXPECT_EQ(app->erroAtivacao, "");
    ASSERT_TRUE(app->conta);
    EXPECT_EQ(app->conta->Codigo, "ABCD2345");
    EXPECT_EQ(app->conta->Email, "ana@exemplo.com");
    ASSERT_FALSE(app->eventos.empty());
    EXPECT_EQ(app->eventos.front().Texto, "Bem-vindo, Ana Souza!");
    dup = app->dup;
  }
  EXPECT_EQ(servico.pedidos(0), 1);
  EXPECT_GE(rele->recebidos(0, protocolo::Tipo::ativacao), 1u);
  auto salva = carregarConta(dados / "conta.json");
  ASSERT_TRUE(salva) << salva.error().texto;
  EXPECT_EQ(salva->Email, "ana@exemplo.com");
  EXPECT_EQ(salva->ID, 41u);
  EXPECT_EQ(salva->Nome, "Ana Souza");

  // The relay knows the new device: its pings are answered over the cable.
  ASSERT_TRUE(dup);
  EXPECT_TRUE(teste::esperarAte(
      [&] {
        auto r = dup->resumo();
        return r.size() == 1 && r[0].status == "ativa";
      },
      30s))
      << "pings received by the relay: " << rele->recebidos(0, protocolo::Tipo::ping);
  EXPECT_EQ(lerArquivo(fs::path(temp.caminho()) / "varsolin.log").value_or("").find(SENHA),
            std::string::npos);
  app->encerrar();
  fecharLog();
}
