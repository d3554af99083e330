// The process list and the TCP table as the system gives them, seen from this test
// program itself.
#include "plataforma/processos.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "apoio/ambiente.h"
#include "apoio/processo.h"
#include "jogo/jogo.h"
#include "plataforma/tcp.h"

using namespace varsolin;

namespace {
constexpr Ipv4 LOOPBACK = 0x7F000001;
}

// The listed name must equal the last component of caminhoProcesso's path, and a pid that no
// process holds yields an empty path.
TEST(Processos, EsteProgramaNaListaComSeuCaminho) {
  const auto eu = std::uint32_t(teste::meuPid());
  auto lista = listarProcessos();
  auto p = std::find_if(lista.begin(), lista.end(), [&](const ProcessoBruto& x) { return x.pid == eu; });
  ASSERT_NE(p, lista.end()) << lista.size() << " processes listed";
  auto caminho = caminhoProcesso(eu);
  ASSERT_FALSE(caminho.empty());
  EXPECT_EQ(std::filesystem::path(caminho).filename().string(), p->nome) << caminho;
  EXPECT_TRUE(p->nome.starts_with("testes")) << p->nome;
  EXPECT_TRUE(caminhoProcesso(0xFFFFFFF0).empty()) << "no such process";
}

TEST(Processos, TabelaTcpMostraUmaConexaoDesteProgramaComODono) {
  // Port 0 lets the system pick a free port, read back through porta().
  auto escuta = EscutaTcp::abrir(LOOPBACK, 0);
  ASSERT_TRUE(escuta) << escuta.error().texto;
  auto cliente = DiscadorTcp{}.conectar({LOOPBACK, escuta->porta()});
  ASSERT_TRUE(cliente) << cliente.error().texto;
  auto servidor = escuta->aceitar(10000);
  ASSERT_TRUE(servidor) << servidor.error().texto;

  const auto eu = std::uint32_t(teste::meuPid());
  // Rows are restricted to our pid; each is a fixed-size record of TAMANHO_LINHA_TCP4 parsed by
  // lerLinhaTcp4.
  auto linhas = tabelaTCP(Familia::ipv4, TAMANHO_LINHA_TCP4, {eu});
  std::optional<LinhaTcp> nossa;
  for (auto& l : linhas) {
    ASSERT_EQ(l.size(), TAMANHO_LINHA_TCP4);
    auto x = lerLinhaTcp4(l);
    ASSERT_TRUE(x);
    // The client's row has the listener's port as its remote port; the accepted side's row has it
    // as its local port and is passed over.
    if (x->portaRemota == escuta->porta() && x->ipRemoto == LOOPBACK) nossa = x;
  }
  ASSERT_TRUE(nossa) << "the client's side of the connection is in the table (" << linhas.size() << " rows)";
  EXPECT_EQ(nossa->estado, TCP_ESTABELECIDA);
  EXPECT_EQ(nossa->local, LOOPBACK);
  // Under wine a pid of 0 skips the check rather than failing it.
  if (nossa->pid == 0 && teste::sobWine()) GTEST_SKIP() << "wine gives TCP rows no owning process";
  EXPECT_EQ(nossa->pid, eu);
}
