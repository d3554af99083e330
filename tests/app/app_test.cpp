/*
 * Tests what novoApp loads from a data folder and how the App then changes it. They cover the
 * defaults with nothing saved, the priority order, a recorded game server and account read back,
 * and an unreadable account skipped with a log line. They also cover usarConta swapping the
 * duplicator and the game server written to a text file. Every test holds app->mu while it reads
 * or changes fields.
 */
#include "app/app.h"

#include <gtest/gtest.h>

#include "apoio/processo.h"
#include "apoio/protecao.h"
#include "base/arquivos.h"

using namespace varsolin;

namespace {

constexpr Ipv4 LOOPBACK = 0x7F000001;

// A data folder and protected data of the test's own (the account's secret uses it).
struct Dados {
  teste::ProtecaoIsolada protecao;
  teste::PastaTemporaria pasta;
  fs::path dir() const { return pasta.caminho(); }
};

// An account complete enough to save and load; only the id varies, so a test can tell which one
// the App holds.
Conta contaDe(std::uint32_t id) {
  Conta c;
  c.Codigo = "ABCDEFGH";
  c.Nome = "Ana";
  c.ID = id;
  c.Endereco = "10.66.0.41/32";
  c.ChaveServidor = "U0VSVklET1I=";
  c.token = {1, 2, 3, 4, 5, 6, 7, 8};
  return c;
}

const std::vector<Endereco> SERVIDORES{{LOOPBACK, 59506}, {LOOPBACK + 1, 59506}};

}  // namespace

TEST(App, SemContaNemServidor) {
  Dados d;
  auto app = novoApp(d.dir(), SERVIDORES);
  std::lock_guard l(app->mu);
  EXPECT_EQ(app->pasta, d.dir());
  EXPECT_EQ(app->prio.arquivo, d.dir() / "internets.json");
  EXPECT_FALSE(app->conta);
  EXPECT_FALSE(app->dup);
  EXPECT_EQ(app->estado, "desligado");
  EXPECT_EQ(app->tibia, "fechado");
  EXPECT_FALSE(app->alvoTibia);
  EXPECT_EQ(app->servidores, SERVIDORES);
}

TEST(App, CarregaPrioridadeServidorEConta) {
  Dados d;
  ASSERT_TRUE(escreverArquivo(d.dir() / "internets.json", R"({"ordem":["eth1"],"original":{}})"));
  ASSERT_TRUE(escreverArquivo(d.dir() / "servidor-tibia.txt", "10.0.0.5:7172"));
  ASSERT_TRUE(contaDe(41).salvar(d.dir() / "conta.json"));
  auto app = novoApp(d.dir(), SERVIDORES);
  std::lock_guard l(app->mu);
  EXPECT_EQ(app->prio.Ordem, (std::vector<std::string>{"eth1"}));
  EXPECT_EQ(app->alvoTibia, (Endereco{0x0A000005, 7172}));
  ASSERT_TRUE(app->conta);
  EXPECT_EQ(app->conta->ID, 41u);
  // A loaded account gets a duplicator at once, built on the given server list.
  ASSERT_TRUE(app->dup);
  EXPECT_EQ(app->dup->listaServidores(), SERVIDORES);
  EXPECT_NE(app->dup->porta(), 0);
  app->dup->fechar();
}

TEST(App, ContaIlegivelIniciaSemConta) {
  Dados d;
  ASSERT_TRUE(escreverArquivo(d.dir() / "conta.json", "{quebrado"));
  ASSERT_TRUE(escreverArquivo(d.dir() / "servidor-tibia.txt", "10.0.0.5:7172\n"));
  testing::internal::CaptureStderr();
  auto app = novoApp(d.dir(), SERVIDORES);
  std::string log = testing::internal::GetCapturedStderr();
  std::lock_guard l(app->mu);
  EXPECT_FALSE(app->conta);
  EXPECT_FALSE(app->dup);
  EXPECT_FALSE(app->alvoTibia) << "a line break after the port does not parse";
  EXPECT_NE(log.find(" conta: "), std::string::npos) << log;
}

TEST(App, UsarContaTrocaODuplicador) {
  Dados d;
  auto app = novoApp(d.dir(), SERVIDORES);
  std::lock_guard l(app->mu);
  app->usarConta(contaDe(1));
  ASSERT_TRUE(app->dup);
  auto antigo = app->dup;
  // Set to 1 so the check below shows that the account switch puts it back to 0.
  app->servidorAntes = 1;
  infoLink link;
  link.id = "lo";
  link.luid = 1;
  link.ip = LOOPBACK;
  link.nome = "Cabo de rede";
  link.tipo = "cabo";
  // One known link: the new duplicator should hold exactly one connection for it right after the
  // switch.
  app->infos = {link};
  app->usarConta(contaDe(2));
  ASSERT_TRUE(app->dup);
  EXPECT_NE(app->dup, antigo);
  EXPECT_EQ(app->servidorAntes, 0);
  EXPECT_EQ(app->conta->ID, 2u);
  std::vector<std::shared_ptr<SocketUdp>> velhos, novos;
  EXPECT_TRUE(antigo->conns(velhos).empty()) << "the old duplicator was closed";
  EXPECT_EQ(app->dup->conns(novos).size(), 1u) << "the known links are handed over at once";
  app->dup->fechar();
}

TEST(App, AnotarServidorTibia) {
  Dados d;
  auto app = novoApp(d.dir(), SERVIDORES);
  std::lock_guard l(app->mu);
  app->anotarServidorTibia(Endereco{0x0A000005, 7171});
  EXPECT_EQ(app->arqServidorTibia(), d.dir() / "servidor-tibia.txt");
  // Written as ip:port with no trailing line break, the form the loading test reads back.
  EXPECT_EQ(lerArquivo(app->arqServidorTibia()).value_or(""), "10.0.0.5:7171");
}
