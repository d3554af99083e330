// The network bench itself: what later tests rely on.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "apoio/bancada.h"
#include "plataforma/socket.h"

using namespace varsolin;
using teste::Bancada;

namespace {

bool nsExiste(const std::string& nome) {
  return teste::rodar({"ip", "netns", "list"}).saida.find(nome) != std::string::npos;
}

// Sends n datagrams from link i's address to the server and counts what arrives.
int atravessar(Bancada& b, std::size_t i, Ipv4 servidor, int n) {
  std::optional<SocketUdp> escuta, envio;
  bool ok = b.executar(b.internet(), [&] { escuta = SocketUdp::abrir(servidor, 0).value_or(SocketUdp{}); }) &&
            b.executar(b.pc(), [&] { envio = SocketUdp::abrir(b.ipPc(i), 0).value_or(SocketUdp{}); });
  if (!ok || !escuta->aberto() || !envio->aberto()) return -1;
  // Bound to link i's address only: the PC's routes choose the way out.
  std::uint8_t msg[1] = {1};
  for (int k = 0; k < n; k++) (void)envio->enviar(msg, {servidor, escuta->porta()});
  int recebidos = 0;
  std::uint8_t buf[4];
  Endereco de;
  while (escuta->receber(buf, de, 500)) recebidos++;
  return recebidos;
}

}  // namespace

TEST(Bancada, MontaUsaERemoveTudo) {
  std::string pc, internet;
  {
    auto b = Bancada::criar({{"", 10}, {"", 20}});
    ASSERT_TRUE(b) << b.error().texto;
    pc = (*b)->pc();
    internet = (*b)->internet();
    EXPECT_TRUE(nsExiste(pc) && nsExiste(internet));

    // A function inside the PC sees the PC's interfaces in sysfs, nothing of the host.
    std::set<std::string> interfaces;
    ASSERT_TRUE((*b)->executar(pc, [&] {
      for (auto& e : std::filesystem::directory_iterator("/sys/class/net"))
        interfaces.insert(e.path().filename());
    }));
    EXPECT_EQ(interfaces, (std::set<std::string>{"lo", "lnk0", "lnk1"}));

    // A program inside the internet sees the far ends of the links.
    auto s = teste::rodar((*b)->comando(internet, {"ip", "-o", "-4", "addr", "show", "dev", "ext1"}));
    EXPECT_EQ(s.status, 0);
    EXPECT_NE(s.saida.find("10.10.1.1/24"), std::string::npos) << s.saida;
  }
  EXPECT_FALSE(nsExiste(pc));
  EXPECT_FALSE(nsExiste(internet));
}

TEST(Bancada, RestosDeUmaExecucaoMortaSaoRemovidos) {
  // A pid far above any live process: the run that made it is gone.
  std::string resto = "vbanc-2147483646-0-pc";
  ASSERT_EQ(teste::rodar({"ip", "netns", "add", resto}).status, 0);
  auto b = Bancada::criar({{"", 1}});
  ASSERT_TRUE(b) << b.error().texto;
  EXPECT_FALSE(nsExiste(resto));
  EXPECT_TRUE(nsExiste((*b)->pc()));
}

TEST(Bancada, CortarDerrubarPerdaERestaurar) {
  auto b = Bancada::criar({{"", 10}, {"", 20}});
  ASSERT_TRUE(b) << b.error().texto;
  auto& bancada = **b;
  auto servidor = bancada.novoServidor();
  ASSERT_TRUE(servidor);
  // Link 0 carries the best default route: the PC's plain traffic goes through it.
  EXPECT_EQ(atravessar(bancada, 0, *servidor, 20), 20);
  EXPECT_EQ(bancada.chegaram(0).value_or(0), 20u);

  ASSERT_TRUE(bancada.cortar(0));
  EXPECT_EQ(atravessar(bancada, 0, *servidor, 20), 0);
  EXPECT_EQ(bancada.chegaram(0).value_or(0), 20u);  // counted after the fault
  ASSERT_TRUE(bancada.restaurar(0));
  EXPECT_EQ(atravessar(bancada, 0, *servidor, 20), 20);

  // Down on the PC's side, the route moves to link 1; restored, it comes back.
  ASSERT_TRUE(bancada.derrubar(0));
  EXPECT_EQ(atravessar(bancada, 0, *servidor, 5), 5);
  EXPECT_EQ(bancada.chegaram(1).value_or(0), 5u);
  ASSERT_TRUE(bancada.restaurar(0));
  auto antes = bancada.chegaram(0).value_or(0);
  EXPECT_EQ(atravessar(bancada, 0, *servidor, 5), 5);
  EXPECT_EQ(bancada.chegaram(0).value_or(0), antes + 5);

  // Random loss of half: far from none and far from all of 400.
  ASSERT_TRUE(bancada.perda(0, 50));
  int chegaram = atravessar(bancada, 0, *servidor, 400);
  EXPECT_GT(chegaram, 100);
  EXPECT_LT(chegaram, 300);
  EXPECT_FALSE(bancada.perda(0, 101));
}
