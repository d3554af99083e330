/*
 * Builds a bench of named links with metrics, route and address options and adapter kinds, then
 * runs link discovery and socket opening on the PC side. It checks what listarLinks reports and
 * which link emUsoNoWindows picks. Per-link arrival counters, compared before and after each send,
 * show which link a datagram or TCP handshake actually used. Results are captured by reference
 * from lambdas given to executar, so each one starts as a failure that the lambda overwrites.
 */
#include <gtest/gtest.h>
#include <net/if.h>

#include "apoio/bancada.h"
#include "rede/links.h"

using namespace varsolin;
using teste::Bancada;
using teste::Fingir;

namespace {

// Returns null after recording a non-fatal failure, so each test's ASSERT_TRUE(b) stops it.
std::unique_ptr<Bancada> bancada(const std::vector<teste::LinkDaBancada>& links) {
  auto b = Bancada::criar(links);
  if (!b) ADD_FAILURE() << b.error().texto;
  return b ? std::move(*b) : nullptr;
}

// listarLinks and emUsoNoWindows as seen from inside the PC.
struct Visao {
  // Starts as an empty list so a Visao is usable even when executar fails.
  Resultado<std::vector<infoLink>> links = std::vector<infoLink>{};
  std::string emUso;
  std::map<std::string, std::uint32_t> indices;
};

// One executar call gathers the list, the link in use and each bench name's interface index (0 if
// the name is unknown).
Visao olhar(Bancada& b) {
  Visao v;
  auto r = b.executar(b.pc(), [&] {
    v.links = listarLinks();
    if (v.links) v.emUso = emUsoNoWindows(*v.links);
    for (std::size_t i = 0; i < b.quantos(); i++)
      v.indices[b.nomeLink(i)] = if_nametoindex(b.nomeLink(i).c_str());
  });
  if (!r) ADD_FAILURE() << r.error().texto;
  return v;
}

}  // namespace

TEST(LinksRaiz, TresLinksComTiposNomesERotaEmUso) {
  // Entries give name and metric, then optionally default route, link-local-only address and
  // adapter kind.
  auto b = bancada({{"eth0", 30},
                    {"wlan0", 10, true, false, Fingir::wifi},
                    {"usb0", 20, true, false, Fingir::celularRndis}});
  ASSERT_TRUE(b);
  auto v = olhar(*b);
  ASSERT_TRUE(v.links) << v.links.error().texto;
  auto idx = [&](const char* n) { return v.indices.at(n); };
  // Here luid and indice both equal the interface index; order is cabo, wifi, celular, and wlan0
  // is in use for its lowest metric, 10.
  std::vector<infoLink> esperado = {
      {"eth0", idx("eth0"), idx("eth0"), b->ipPc(0), "Cabo de rede", "cabo", 30},
      {"wlan0", idx("wlan0"), idx("wlan0"), b->ipPc(1), "Wi-Fi", "wifi", 10},
      {"usb0", idx("usb0"), idx("usb0"), b->ipPc(2), "Celular (USB)", "celular", 20},
  };
  EXPECT_EQ(*v.links, esperado);
  EXPECT_EQ(v.emUso, "wlan0");

  // A datagram on the socket of the worst-metric link leaves through that link only.
  auto servidor = b->novoServidor();
  ASSERT_TRUE(servidor);
  std::optional<SocketUdp> escuta;
  ASSERT_TRUE(
      b->executar(b->internet(), [&] { escuta = SocketUdp::abrir(*servidor, 5000).value_or(SocketUdp{}); }));
  ASSERT_TRUE(escuta && escuta->aberto());
  // Both start as failures so an unrun lambda cannot pass.
  Resultado<SocketUdp> atado = falha("nao aberto"), solto = falha("nao aberto");
  ASSERT_TRUE(b->executar(b->pc(), [&] {
    atado = abrirSocket(esperado[0]);
    solto = SocketUdp::abrir(esperado[0].ip, 0);  // bound only: follows the routes
  }));
  ASSERT_TRUE(atado) << atado.error().texto;
  ASSERT_TRUE(solto);
  std::uint64_t antes[3];
  // A missing counter becomes ~0, so the later equality checks fail.
  for (std::size_t i = 0; i < 3; i++) antes[i] = b->chegaram(i).value_or(~0ull);

  std::uint8_t msg[] = {'o', 'i'};
  ASSERT_TRUE(atado->enviar(msg, {*servidor, 5000}));
  std::uint8_t buf[8];
  Endereco de;
  ASSERT_EQ(escuta->receber(buf, de, 5000).value_or(0), 2u);
  // The datagram carries eth0's address and the bound socket's port.
  EXPECT_EQ(de, (Endereco{b->ipPc(0), atado->porta()}));
  EXPECT_EQ(b->chegaram(0).value_or(0), antes[0] + 1);
  EXPECT_EQ(b->chegaram(1).value_or(0), antes[1]);
  EXPECT_EQ(b->chegaram(2).value_or(0), antes[2]);

  // The same address without the option takes the best route: the bench tells them apart.
  ASSERT_TRUE(solto->enviar(msg, {*servidor, 5000}));
  ASSERT_EQ(escuta->receber(buf, de, 5000).value_or(0), 2u);
  EXPECT_EQ(b->chegaram(1).value_or(0), antes[1] + 1);
  EXPECT_EQ(b->chegaram(0).value_or(0), antes[0] + 1);
}

TEST(LinksRaiz, AdaptadoresQueNaoSaoLinks) {
  // Only eth0 survives: no default route, a link-local-only address and the own adapter, in any
  // case, are dropped.
  auto b = bancada({
      {"semgw", 5, false},       // up with an address, no default route
      {"apipa", 5, true, true},  // only 169.254.x.y
      {"QUENDRIX", 1},           // the system's own adapter, any case
      {"quendrix", 1},
      {"QuenDrix", 1},
      {"eth0", 50},
  });
  ASSERT_TRUE(b);
  auto v = olhar(*b);
  ASSERT_TRUE(v.links) << v.links.error().texto;
  ASSERT_EQ(v.links->size(), 1u);
  EXPECT_EQ(v.links->at(0).id, "eth0");
  EXPECT_EQ(v.links->at(0).nome, "Cabo de rede");
  // The own adapter's better default routes never make it the link in use.
  EXPECT_EQ(v.emUso, "eth0");

  // An address that no adapter holds: the bind fails and there is no socket.
  Resultado<SocketUdp> s = falha("nao aberto");
  ASSERT_TRUE(b->executar(b->pc(), [&] {
    auto l = v.links->at(0);
    // An address no adapter holds makes the bind fail with EADDRNOTAVAIL.
    l.ip = 0x0A0A6302;  // 10.10.99.2
    s = abrirSocket(l);
  }));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().codigo, EADDRNOTAVAIL);
}

// Bench order differs from link order: links sort by type rank while celular ones keep bench
// order, and numbering runs per display name, so the modem does not count toward "Celular (USB)
// 2".
TEST(LinksRaiz, TiposPeloSysfs) {
  auto b = bancada({{"wwan0", 10, true, false, Fingir::modem},
                    {"usb0", 10, true, false, Fingir::iphone},
                    {"wlan0", 10, true, false, Fingir::wifi},
                    {"wlan1", 10, true, false, Fingir::wifi},
                    {"usb1", 10, true, false, Fingir::celularRndis},
                    {"eth0", 10}});
  ASSERT_TRUE(b);
  auto v = olhar(*b);
  ASSERT_TRUE(v.links) << v.links.error().texto;
  std::vector<std::pair<std::string, std::string>> vistos;
  for (auto& l : *v.links) vistos.emplace_back(l.id, l.nome);
  EXPECT_EQ(vistos, (std::vector<std::pair<std::string, std::string>>{{"eth0", "Cabo de rede"},
                                                                      {"wlan0", "Wi-Fi"},
                                                                      {"wlan1", "Wi-Fi 2"},
                                                                      {"wwan0", "Modem 4G/5G"},
                                                                      {"usb0", "Celular (USB)"},
                                                                      {"usb1", "Celular (USB) 2"}}));
  // Equal sums: the first default route in the table wins; the kernel lists them in
  // the order they were added.
  EXPECT_EQ(v.emUso, "wwan0");
}

TEST(LinksRaiz, DiscadorSaiPelaPlacaEExpiraNoCorte) {
  auto b = bancada({{"eth0", 10}, {"eth1", 20}});
  ASSERT_TRUE(b);
  auto servidor = b->novoServidor();
  ASSERT_TRUE(servidor);
  std::optional<EscutaTcp> escuta;
  ASSERT_TRUE(b->executar(b->internet(), [&] {
    if (auto e = EscutaTcp::abrir(*servidor, 7171)) escuta = std::move(*e);
  }));
  ASSERT_TRUE(escuta);
  auto v = olhar(*b);
  ASSERT_TRUE(v.links);
  ASSERT_EQ(v.links->size(), 2u);
  auto segundo = v.links->at(1);
  ASSERT_EQ(segundo.id, "eth1");

  // The dialer is tied to eth1; the counter and the local address show the handshake left through
  // it.
  auto d = dialerDaPlaca(segundo);
  d.limite = std::chrono::seconds(5);
  auto antes = b->chegaram(1).value_or(~0ull);
  Resultado<SocketTcp> c = falha("nao tentado");
  ASSERT_TRUE(b->executar(b->pc(), [&] { c = d.conectar({*servidor, 7171}); }));
  ASSERT_TRUE(c) << c.error().texto;
  EXPECT_EQ(c->local().ip, b->ipPc(1));
  EXPECT_GT(b->chegaram(1).value_or(0), antes);
  ASSERT_TRUE(escuta->aceitar(5000));

  // After link 1 is cut, a 1 s limit makes the connect fail with the text "timeout".
  ASSERT_TRUE(b->cortar(1));
  d.limite = std::chrono::seconds(1);
  Resultado<SocketTcp> expirou = falha("nao tentado");
  ASSERT_TRUE(b->executar(b->pc(), [&] { expirou = d.conectar({*servidor, 7171}); }));
  ASSERT_FALSE(expirou);
  EXPECT_EQ(expirou.error().texto, "timeout");
}
