// The program's window as start-up prepares it, on the real shell and an X server of
// the test's own: the page's functions, fecharJanela from another task.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "apoio/linux/tela.h"
#include "apoio/processo.h"
#include "app/interface.h"

using namespace varsolin;
using namespace std::chrono_literals;

namespace {

const std::vector<Endereco> SERVIDORES{{0x7F000001, 59506}, {0x7F000002, 59506}};

TEST(Interface, FecharJanelaDeOutraTarefaEncerraOLaco) {
  ASSERT_TRUE(teste::usarTelaDoProcesso());
  teste::PastaTemporaria pasta;
  auto app = novoApp(pasta.caminho(), SERVIDORES);
  auto o = opcoesDaJanela(pasta.caminho());
  EXPECT_EQ(o.dados, std::filesystem::path(pasta.caminho()) / "janela");
  EXPECT_EQ(o.titulo, "Varsolin");
  EXPECT_FALSE(o.ferramentas);
  auto j = criarJanela(o);
  ASSERT_TRUE(j) << j.error().texto;
  auto janela = *j;
  prepararJanela(janela, app);
  ASSERT_TRUE(app->fecharJanela);
  std::atomic<bool> pedido = false;
  std::thread t([app, &pedido] {
    std::this_thread::sleep_for(1500ms);
    pedido = true;
    app->fecharJanela();
  });
  // Should fecharJanela fail, this ends the loop after 60 s instead of never.
  std::atomic<bool> acabou = false;
  std::thread vigia([janela, &acabou] {
    if (!teste::esperarAte([&] { return acabou.load(); }, 60s))
      janela->despachar([janela] { janela->terminar(); });
  });
  auto inicio = std::chrono::steady_clock::now();
  janela->rodar();
  acabou = true;
  t.join();
  vigia.join();
  EXPECT_TRUE(pedido);
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, 30s);
  janela->destruir();
  // After destruir, fecharJanela (e.g. from a late update task) is harmless.
  app->fecharJanela();
}

TEST(Interface, PaginaEmbutidaEAPaginaDoCodigoFonte) {
  auto fonte = teste::rodar({"cat", std::string(VARSOLIN_FONTES) + "/src/app/pagina.html"});
  ASSERT_EQ(fonte.status, 0);
  EXPECT_EQ(pagina(), fonte.saida);
}

}  // namespace
