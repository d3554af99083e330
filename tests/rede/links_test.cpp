/*
 * Tests the pure steps that turn adapter records into links: picking an address from raw sockaddr
 * bytes, classifying the type, filtering, ordering and numbering, and choosing the link in use
 * from routes. The records are built by hand. The last tests read the host's real adapters, check
 * that loopback never becomes a link, then use the loopback record as a link to exercise
 * abrirSocket and dialerDaPlaca.
 */
#include "rede/links.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "apoio/processo.h"

using namespace varsolin;

namespace {

// 127.0.0.1.
constexpr Ipv4 LOOPBACK = 0x7F000001;

// Most significant byte first, as the address sits in a sockaddr.
std::vector<std::uint8_t> bytesIp(Ipv4 ip) {
  return {std::uint8_t(ip >> 24), std::uint8_t(ip >> 16), std::uint8_t(ip >> 8), std::uint8_t(ip)};
}

// sockaddr_in: family(2) port(2) addr(4) zero(8).
EnderecoUnicast v4(Ipv4 ip, int tamanho = 16) {
  // The family bytes stay zero because the family travels in its own field; the buffer is cut to
  // the clamped length while the reported length stays tamanho, so cases can make the two
  // disagree.
  std::vector<std::uint8_t> b(16, 0);
  auto x = bytesIp(ip);
  std::copy(x.begin(), x.end(), b.begin() + 4);
  b.resize(std::size_t(std::clamp(tamanho, 0, 16)));
  return {Familia::ipv4, tamanho, b};
}

// sockaddr_in6: family(2) port(2) flowinfo(4) addr(16) scope(4).
EnderecoUnicast v6(std::vector<std::uint8_t> endereco, int tamanho = 28) {
  std::vector<std::uint8_t> b(28, 0);
  // The 16-byte address sits at offset 8, after family, port and flowinfo.
  std::copy(endereco.begin(), endereco.end(), b.begin() + 8);
  b.resize(std::size_t(std::clamp(tamanho, 0, 28)));
  return {Familia::ipv6, tamanho, b};
}

// Builds ::ffff:a.b.c.d, 10 zero bytes, two 0xFF bytes and then the IPv4 bytes.
EnderecoUnicast mapeado(Ipv4 ip, int tamanho = 28) {
  std::vector<std::uint8_t> a(10, 0);
  a.insert(a.end(), {0xFF, 0xFF});
  auto x = bytesIp(ip);
  a.insert(a.end(), x.begin(), x.end());
  return v6(a, tamanho);
}

// Defaults describe an operational Ethernet adapter with a gateway and one IPv4 address, which
// montarLinks accepts.
RegistroAdaptador adaptador(std::string nome, std::uint32_t tipo = TIPO_ETHERNET, std::string descricao = "",
                            Ipv4 ip = 0xC0A80002, std::uint64_t luid = 1) {
  RegistroAdaptador a;
  a.tipo = tipo;
  a.estado = OPERACIONAL_ATIVO;
  a.temGateway = true;
  a.unicast = {v4(ip)};
  a.descricao = std::move(descricao);
  a.nomeAmigavel = nome;
  // The braced name becomes the link's id, as AdaptadorVirouLink shows.
  a.nome = "{" + nome + "}";
  a.luid = luid;
  // indice is luid + 100 so a swap of the two fields shows up, as 7 and 107 below.
  a.indice = std::uint32_t(luid) + 100;
  a.metrica = 25;
  return a;
}

std::vector<std::string> nomes(const std::vector<infoLink>& links) {
  std::vector<std::string> r;
  for (auto& l : links) r.push_back(l.nome);
  return r;
}

}  // namespace

// The first usable IPv4 wins: link-local is skipped, IPv4-mapped IPv6 counts, real IPv6 and
// unknown families are skipped, and entries shorter than 16 (IPv4) or 28 (IPv6) bytes are
// rejected.
TEST(Links, EnderecoDoLink) {
  const Ipv4 A = 0x0A000001, B = 0xC0A80102, LL = 0xA9FE0A0B;
  struct Caso {
    const char* nome;
    std::vector<EnderecoUnicast> unicast;
    std::optional<Ipv4> esperado;
  } casos[] = {
      {"ipv4 simples", {v4(A)}, A},
      {"o primeiro que serve", {v4(A), v4(B)}, A},
      {"link-local pulado", {v4(LL), v4(B)}, B},
      {"so link-local", {v4(LL)}, std::nullopt},
      {"ipv4 mapeado em ipv6", {mapeado(A)}, A},
      {"mapeado link-local", {mapeado(LL)}, std::nullopt},
      {"ipv6 de verdade", {v6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})}, std::nullopt},
      {"sockaddr curto demais", {v4(A, 15)}, std::nullopt},
      {"curto, depois um bom", {v4(A, 8), v4(B)}, B},
      {"ipv6 abaixo de 28 bytes", {mapeado(A, 27)}, std::nullopt},
      {"ipv6 com 16 bytes", {mapeado(A, 16)}, std::nullopt},
      {"familia desconhecida", {{std::nullopt, 16, std::vector<std::uint8_t>(16, 1)}}, std::nullopt},
      {"nenhum", {}, std::nullopt},
  };
  for (auto& c : casos) EXPECT_EQ(enderecoDoLink(c.unicast), c.esperado) << c.nome;
}

// The type decides first: Wi-Fi and the WWAN types ignore the description. Ethernet with a phone
// or tethering description becomes celular, "UsbNcm" without the space stays cabo, and an unknown
// type counts as cabo.
TEST(Links, Classificar) {
  struct Caso {
    std::uint32_t tipo;
    std::string descricao;
    Classificacao esperado;
  } casos[] = {
      {TIPO_WIFI, "Intel Wi-Fi 6 AX201", {"wifi", "Wi-Fi"}},
      {TIPO_WIFI, "Remote NDIS Android iPhone", {"wifi", "Wi-Fi"}},  // the type decides first
      {TIPO_WWAN, "Qualcomm Ethernet", {"celular", "Modem 4G/5G"}},
      {TIPO_WWAN, "Remote NDIS based Internet Sharing Device", {"celular", "Modem 4G/5G"}},
      {TIPO_WWAN_CDMA, "", {"celular", "Modem 4G/5G"}},
      {TIPO_ETHERNET, "Remote NDIS based Internet Sharing Device", {"celular", "Celular (USB)"}},
      {TIPO_ETHERNET, "RNDIS/Ethernet Gadget", {"celular", "Celular (USB)"}},
      {TIPO_ETHERNET, "SAMSUNG Mobile USB (ANDROID)", {"celular", "Celular (USB)"}},
      {TIPO_ETHERNET, "iPhone USB", {"celular", "Celular (USB)"}},
      {TIPO_ETHERNET, "Apple Mobile Device Ethernet", {"celular", "Celular (USB)"}},
      {TIPO_ETHERNET, "Bluetooth Tethering", {"celular", "Celular (USB)"}},
      {TIPO_ETHERNET, "USB NCM Device", {"celular", "Celular (USB)"}},
      {TIPO_ETHERNET, "UsbNcm Host Device", {"cabo", "Cabo de rede"}},
      {TIPO_ETHERNET, "Realtek PCIe GbE Family Controller", {"cabo", "Cabo de rede"}},
      {TIPO_ETHERNET, "", {"cabo", "Cabo de rede"}},
      {23, "WAN Miniport (PPPOE)", {"cabo", "Cabo de rede"}},
  };
  for (auto& c : casos) {
    auto a = adaptador("x", c.tipo, c.descricao);
    EXPECT_EQ(classificar(a), c.esperado) << c.tipo << " " << c.descricao;
  }
}

// An unknown type ranks with cabo, 0.
TEST(Links, OrdemTipo) {
  EXPECT_EQ(rankTipo("cabo"), 0);
  EXPECT_EQ(rankTipo("wifi"), 1);
  EXPECT_EQ(rankTipo("celular"), 2);
  EXPECT_EQ(rankTipo("satelite"), 0);
}

TEST(Links, AdaptadorVirouLink) {
  auto a = adaptador("Ethernet", TIPO_ETHERNET, "Intel", 0x0A0A0002, 7);
  auto links = montarLinks({a});
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0], (infoLink{"{Ethernet}", 7, 107, 0x0A0A0002, "Cabo de rede", "cabo", 25}));
  a.nome = "";
  // An empty adapter name gives an empty id, with no fallback.
  EXPECT_EQ(montarLinks({a}).at(0).id, "");
}

TEST(Links, AdaptadoresQueNaoSaoLinks) {
  struct Caso {
    const char* nome;
    void (*mudar)(RegistroAdaptador&);
  } casos[] = {
      {"desligado", [](RegistroAdaptador& a) { a.estado = 2; }},
      {"estado desconhecido", [](RegistroAdaptador& a) { a.estado = 4; }},
      {"sem gateway", [](RegistroAdaptador& a) { a.temGateway = false; }},
      {"loopback", [](RegistroAdaptador& a) { a.tipo = TIPO_LOOPBACK; }},
      {"virtual proprietario", [](RegistroAdaptador& a) { a.tipo = TIPO_VIRTUAL; }},
      {"tunel", [](RegistroAdaptador& a) { a.tipo = TIPO_TUNEL; }},
      {"Quendrix", [](RegistroAdaptador& a) { a.nomeAmigavel = "Quendrix"; }},
      {"QUENDRIX", [](RegistroAdaptador& a) { a.nomeAmigavel = "QUENDRIX"; }},
      {"quendrix", [](RegistroAdaptador& a) { a.nomeAmigavel = "quendrix"; }},
      {"so 169.254", [](RegistroAdaptador& a) { a.unicast = {v4(0xA9FE0102)}; }},
      {"sem endereco", [](RegistroAdaptador& a) { a.unicast.clear(); }},
  };
  for (auto& c : casos) {
    auto a = adaptador("Ethernet");
    c.mudar(a);
    EXPECT_TRUE(montarLinks({a}).empty()) << c.nome;
  }
  // Only the exact name is the system's own adapter.
  auto parecido = adaptador("Quendrix 2");
  EXPECT_EQ(montarLinks({parecido}).size(), 1u);
}

// Links sort cabo, wifi, celular; within one display name the second gets " 2", the third " 3",
// and different names never share a count.
TEST(Links, OrdemENumeracao) {
  struct Caso {
    const char* nome;
    std::vector<RegistroAdaptador> adaptadores;
    std::vector<std::string> esperado;
  } casos[] = {
      {"celular, wifi, cabo",
       {adaptador("usb", TIPO_ETHERNET, "Remote NDIS based Internet Sharing Device"),
        adaptador("wlan", TIPO_WIFI), adaptador("eth")},
       {"Cabo de rede", "Wi-Fi", "Celular (USB)"}},
      {"dois wifi", {adaptador("w1", TIPO_WIFI), adaptador("w2", TIPO_WIFI)}, {"Wi-Fi", "Wi-Fi 2"}},
      {"tres cabos",
       {adaptador("e1"), adaptador("e2"), adaptador("e3")},
       {"Cabo de rede", "Cabo de rede 2", "Cabo de rede 3"}},
      {"celulares de nomes diferentes nao se numeram",
       {adaptador("m", TIPO_WWAN), adaptador("u", TIPO_ETHERNET, "iPhone"), adaptador("m2", TIPO_WWAN)},
       {"Modem 4G/5G", "Celular (USB)", "Modem 4G/5G 2"}},
      {"mistura",
       {adaptador("w1", TIPO_WIFI), adaptador("e1"), adaptador("m", TIPO_WWAN), adaptador("w2", TIPO_WIFI),
        adaptador("e2")},
       {"Cabo de rede", "Cabo de rede 2", "Wi-Fi", "Wi-Fi 2", "Modem 4G/5G"}},
  };
  for (auto& c : casos) EXPECT_EQ(nomes(montarLinks(c.adaptadores)), c.esperado) << c.nome;
}

// Sorting is stable within a rank.
TEST(Links, OrdenacaoEstavel) {
  // Links of one rank keep the adapters' order: the ids show it.
  auto links = montarLinks({adaptador("w1", TIPO_WIFI), adaptador("e1"), adaptador("w2", TIPO_WIFI),
                            adaptador("e2"), adaptador("e3")});
  std::vector<std::string> ids;
  for (auto& l : links) ids.push_back(l.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"{e1}", "{e2}", "{e3}", "{w1}", "{w2}"}));
}

// Only routes with prefix 0 count; each scores the route metric plus its interface's metric as a
// 32-bit unsigned sum. The lowest wins, with ties going to the earlier route, and 0xFFFFFFFF never
// wins. In the first case 10+25=35 loses to 0+25=25; in the last, 0xFFFFFFFF+2 wraps to 1 and
// beats 35. Routes for unlisted interfaces or with unreadable metrics are skipped.
TEST(Links, EmUso) {
  const std::vector<infoLink> links = {{"{a}", 1, 11, 0x0A000001, "Cabo de rede", "cabo", 0},
                                       {"{b}", 2, 12, 0x0A000002, "Wi-Fi", "wifi", 0}};
  struct Caso {
    const char* nome;
    std::vector<RotaIpv4> rotas;
    std::map<std::uint64_t, std::uint32_t> metricas;  // interface metric; missing = unreadable
    std::string esperado;
  } casos[] = {
      {"35 contra 25: o segundo", {{1, 0, 10}, {2, 0, 0}}, {{1, 25}, {2, 25}}, "{b}"},
      {"25 e 25: a primeira linha", {{2, 0, 0}, {1, 0, 0}}, {{1, 25}, {2, 25}}, "{b}"},
      {"25 e 25 na outra ordem", {{1, 0, 0}, {2, 0, 0}}, {{1, 25}, {2, 25}}, "{a}"},
      {"rota que nao e padrao", {{1, 0, 50}, {2, 24, 0}}, {{1, 25}, {2, 25}}, "{a}"},
      {"interface fora da lista", {{9, 0, 0}}, {{9, 1}}, ""},
      {"fora da lista perde mesmo melhor", {{9, 0, 0}, {2, 0, 100}}, {{9, 1}, {2, 25}}, "{b}"},
      {"metrica ilegivel pula o candidato", {{1, 0, 0}, {2, 0, 90}}, {{2, 25}}, "{b}"},
      {"sem rotas", {}, {{1, 25}}, ""},
      {"soma 0xFFFFFFFF nunca ganha", {{1, 0, 0xFFFFFFF0}}, {{1, 0xF}}, ""},
      {"0xFFFFFFFE ganha", {{1, 0, 0xFFFFFFF0}}, {{1, 0xE}}, "{a}"},
      {"soma sem sinal de 32 bits", {{1, 0, 10}, {2, 0, 0xFFFFFFFF}}, {{1, 25}, {2, 2}}, "{b}"},
  };
  for (auto& c : casos) {
    // Fails for any luid missing from the map, standing for a metric that can't be read.
    auto metrica = [&](std::uint64_t luid) -> Resultado<std::uint32_t> {
      auto i = c.metricas.find(luid);
      if (i == c.metricas.end()) return falha("sem interface", 2);
      return i->second;
    };
    EXPECT_EQ(escolherEmUso(links, c.rotas, metrica), c.esperado) << c.nome;
  }
}

TEST(Links, AdaptadoresDoSistema) {
  auto a = lerAdaptadores();
  ASSERT_TRUE(a) << a.error().texto;
  auto lo = std::find_if(a->begin(), a->end(), [](auto& x) { return x.tipo == TIPO_LOOPBACK; });
  ASSERT_NE(lo, a->end());
  EXPECT_EQ(enderecoDoLink(lo->unicast), LOOPBACK);
  auto links = listarLinks();
  ASSERT_TRUE(links) << links.error().texto;
  for (auto& l : *links) EXPECT_NE(l.luid, lo->luid);
  // Whatever the host has, the link in use is one of the listed links or none.
  auto emUso = emUsoNoWindows(*links);
  EXPECT_TRUE(emUso.empty() ||
              std::any_of(links->begin(), links->end(), [&](auto& l) { return l.id == emUso; }));
}

namespace {
// Uses the host's loopback adapter as a link; with none it returns an empty infoLink whose indice
// 0 the tests assert against.
infoLink linkDoLoopback() {
  auto a = lerAdaptadores();
  for (auto& x : a.value_or(std::vector<RegistroAdaptador>{}))
    if (x.tipo == TIPO_LOOPBACK) return {x.nome, x.luid, x.indice, LOOPBACK, "Cabo de rede", "cabo", 0};
  return {};
}
}  // namespace

// The receiver sees the link socket's own port as the source.
TEST(Links, SocketNoLoopback) {
  auto link = linkDoLoopback();
  ASSERT_NE(link.indice, 0u);
  auto s = abrirSocket(link);
  ASSERT_TRUE(s) << s.error().texto;
  auto destino = SocketUdp::abrir(LOOPBACK, 0);
  ASSERT_TRUE(destino);
  std::uint8_t msg[] = {9, 8, 7};
  ASSERT_EQ(s->enviar(msg, {LOOPBACK, destino->porta()}).value_or(0), 3u);
  std::uint8_t buf[8];
  Endereco de;
  ASSERT_EQ(destino->receber(buf, de, 5000).value_or(0), 3u);
  EXPECT_EQ(de, (Endereco{LOOPBACK, s->porta()}));
}

TEST(Links, SocketParaEnderecoDeNinguem) {
  if (teste::sobWine()) GTEST_SKIP() << "wine binds addresses that no adapter holds";
  auto link = linkDoLoopback();
  link.ip = 0xC0000201;  // 192.0.2.1: no adapter holds it; nothing is sent
  auto s = abrirSocket(link);
  ASSERT_FALSE(s);
  auto bind = SocketUdp::abrir(0xC0000201, 0);  // the bind's own error
  ASSERT_FALSE(bind);
  // abrirSocket reports the bind's error code unchanged.
  EXPECT_EQ(s.error().codigo, bind.error().codigo);
  EXPECT_NE(s.error().codigo, 0);
}

TEST(Links, DiscadorDaPlacaNoLoopback) {
  auto link = linkDoLoopback();
  auto escuta = EscutaTcp::abrir(LOOPBACK, 0);
  ASSERT_TRUE(escuta) << escuta.error().texto;
  auto d = dialerDaPlaca(link);
  // A fresh dialer has no time-out, a limit of 0.
  EXPECT_EQ(d.limite.count(), 0);
  d.limite = std::chrono::seconds(5);
  auto c = d.conectar({LOOPBACK, escuta->porta()});
  ASSERT_TRUE(c) << c.error().texto;
  EXPECT_EQ(c->local().ip, LOOPBACK);
  auto aceita = escuta->aceitar(5000);
  ASSERT_TRUE(aceita) << aceita.error().texto;

  // A closed port is refused, with and without a time-out.
  auto porta = escuta->porta();
  *escuta = EscutaTcp{};  // closes the listener
  // A limit of 0 and a 5 s limit both get a refusal with a nonzero code.
  for (auto limite : {std::chrono::milliseconds(0), std::chrono::milliseconds(5000)}) {
    d.limite = limite;
    auto recusada = d.conectar({LOOPBACK, porta});
    EXPECT_FALSE(recusada);
    if (!recusada) {
      EXPECT_NE(recusada.error().codigo, 0);
    }
  }

  // With an address no adapter holds, connecting fails before reaching the port.
  link.ip = 0xC0000201;
  auto semEndereco = dialerDaPlaca(link).conectar({LOOPBACK, porta});
  ASSERT_FALSE(semEndereco);
  EXPECT_NE(semEndereco.error().codigo, 0);
}
