// The relay stand-in itself: other tests lean on its answers and knobs.
#include "rele_ficticio.h"

#include <gtest/gtest.h>

#include "base/json.h"

using namespace varsolin;
using protocolo::Tipo;

namespace {

constexpr Ipv4 LOOPBACK = 0x7F000001;
const protocolo::Token TOKEN{1, 1, 2, 3, 5, 8, 13, 21};

// Waits up to ms milliseconds for one datagram; nullopt on timeout or error. The buffer is cut to
// the bytes received and the sender is discarded.
std::optional<std::vector<std::uint8_t>> receber(const SocketUdp& s, int ms = 500) {
  std::vector<std::uint8_t> b(4096);
  Endereco de;
  auto n = s.receber(b, de, ms);
  if (!n) return std::nullopt;
  b.resize(*n);
  return b;
}

// Writes the 16-byte header and appends the payload. An empty token {} gives a header the relay
// does not know.
std::vector<std::uint8_t> comCabecalho(Tipo t, std::uint32_t id, const protocolo::Token& token,
                                       std::vector<std::uint8_t> resto) {
  std::vector<std::uint8_t> d(16);
  protocolo::escreverCabecalho(d.data(), t, id, token);
  d.insert(d.end(), resto.begin(), resto.end());
  return d;
}

class ReleFicticio : public ::testing::Test {
 protected:
  // Every run registers one activation code with fixed fields and replaces any codes the caller
  // put in o; Ativacao expects these same fields in its replies.
  void iniciar(rele::Opcoes o = {}) {
    o.codigos = {{"ABCDEFGH", "Fulano", 77, "0011223344556677", "10.7.0.2/32", "chave"}};
    auto r = rele::ReleFicticio::iniciar(o);
    ASSERT_TRUE(r) << r.error().texto;
    rele = std::move(*r);
  }
  std::unique_ptr<rele::ReleFicticio> rele;
  // Two client sockets on different loopback addresses, so the relay sees two separate sources for
  // one id, as it would from two links.
  SocketUdp a = *SocketUdp::abrir(LOOPBACK + 2, 0), b = *SocketUdp::abrir(LOOPBACK + 3, 0);
};

}  // namespace

// Each case sets the activation mode, then sends a request to address 1. Byte 2 of a reply holds
// its type and the JSON body starts at byte 4.
TEST_F(ReleFicticio, Ativacao) {
  iniciar();
  struct Caso {
    rele::ModoAtivacao modo;
    std::string codigo;
    int tipo;              // -1: no reply
    std::string esperado;  // the reply body
  } casos[] = {
      {rele::ModoAtivacao::normal, "ABCDEFGH", 5,
       R"({"nome":"Fulano","id":77,"token":"0011223344556677","endereco":"10.7.0.2/32","chave_servidor":"chave"})"},
      {rele::ModoAtivacao::normal, "ZZZZZZZZ", 5, R"({"erro":"Código não encontrado."})"},
      {rele::ModoAtivacao::silencio, "ABCDEFGH", -1, ""},
      {rele::ModoAtivacao::outroTipo, "ZZZZZZZZ", 3, R"({"erro":"Código não encontrado."})"},
      {rele::ModoAtivacao::erro, "ABCDEFGH", 5,
       R"({"erro":"Código bloqueado.","nome":"Fulano","id":77,"token":"0011223344556677","endereco":"10.7.0.2/32","chave_servidor":"chave"})"},
      {rele::ModoAtivacao::tokenMalformado, "ABCDEFGH", 5,
       R"({"nome":"Fulano","id":77,"token":"00112233445566","endereco":"10.7.0.2/32","chave_servidor":"chave"})"},
  };
  for (auto& c : casos) {
    rele->modoAtivacao(c.modo);
    auto pedido =
        protocolo::montarPedidoAtivacao(R"({"codigo":")" + c.codigo + R"(","chave":"x","versao":"1.7.0"})");
    ASSERT_TRUE(a.enviar(pedido, rele->endereco(1)));
    // When no reply is expected, the wait is only 300 ms to keep the test short.
    auto r = receber(a, c.tipo < 0 ? 300 : 2000);
    ASSERT_EQ(r.has_value(), c.tipo >= 0) << c.esperado;
    if (!r) continue;
    EXPECT_EQ((*r)[2], c.tipo);
    EXPECT_EQ(std::string(r->begin() + 4, r->end()), c.esperado);
  }
}

TEST_F(ReleFicticio, PongComAFlagEscolhida) {
  iniciar();
  rele->conhecer(5, TOKEN);
  // The pong's sequence must echo the 99 written after the ping header. It is 20 bytes long
  // without a flag and 21 with one.
  for (int flag : {-1, 0, 1, 2}) {
    rele->flag(0, flag);
    auto ping = protocolo::montarPing(5, TOKEN);
    protocolo::escreverU32(ping.data() + 16, 99);
    ASSERT_TRUE(a.enviar(ping, rele->endereco(0)));
    auto r = receber(a);
    ASSERT_TRUE(r);
    auto c = protocolo::classificarDatagrama(*r, rele->endereco(0), std::vector{rele->endereco(0)});
    ASSERT_EQ(c.classe, protocolo::Classe::pong);
    auto p = protocolo::lerPong(*r);
    EXPECT_EQ(p.seq, 99u);
    EXPECT_EQ(r->size(), flag < 0 ? 20u : 21u);
  }
}

// The 16-byte payload is opaque to the relay; it must come back byte for byte.
TEST_F(ReleFicticio, EcoVoltaPorTodosOsEnderecosDoDispositivo) {
  iniciar();
  rele->conhecer(5, TOKEN);
  std::vector<std::uint8_t> wg = {4, 0, 0, 0, 9, 9, 9, 9, 1, 2, 3, 4, 5, 6, 7, 8};
  // An unknown token is dropped and teaches nothing.
  ASSERT_TRUE(a.enviar(comCabecalho(Tipo::dados, 5, {}, wg), rele->endereco(0)));
  EXPECT_FALSE(receber(a, 300));
  // Both links are known from their pings; the same message on both comes back once on each.
  for (auto* s : {&a, &b}) {
    ASSERT_TRUE(s->enviar(protocolo::montarPing(5, TOKEN), rele->endereco(0)));
    ASSERT_TRUE(receber(*s));
  }
  ASSERT_TRUE(a.enviar(comCabecalho(Tipo::dados, 5, TOKEN, wg), rele->endereco(0)));
  ASSERT_TRUE(b.enviar(comCabecalho(Tipo::dados, 5, TOKEN, wg), rele->endereco(0)));
  EXPECT_EQ(receber(a), wg);
  EXPECT_EQ(receber(b), wg);
  // Short waits confirm that no extra copies follow.
  EXPECT_FALSE(receber(a, 300));
  EXPECT_FALSE(receber(b, 300));
  // Both arrivals are counted, even though each socket got only one copy.
  EXPECT_EQ(rele->recebidos(0, Tipo::dados), 2u);

  // Knobs per address: a delayed copy and a lost one.
  rele->atraso(LOOPBACK + 2, std::chrono::milliseconds(400));
  // A loss of 1.0 drops everything meant for b, while a's copy is delayed by 400 ms.
  rele->perda(LOOPBACK + 3, 1.0);
  // Changing one byte makes this message differ from the one already echoed.
  wg[15] = 9;
  auto antes = std::chrono::steady_clock::now();
  ASSERT_TRUE(a.enviar(comCabecalho(Tipo::dados, 5, TOKEN, wg), rele->endereco(0)));
  EXPECT_EQ(receber(a, 2000), wg);
  EXPECT_GE(std::chrono::steady_clock::now() - antes, std::chrono::milliseconds(400));
  EXPECT_FALSE(receber(b, 300));
}

// The peer socket stands for the WireGuard end. The same 148-byte message sent over both links
// reaches it once, and its 92-byte reply goes back to both link addresses.
TEST_F(ReleFicticio, EncaminhaAoParWireGuard) {
  SocketUdp par = *SocketUdp::abrir(LOOPBACK, 0);
  rele::Opcoes o;
  o.parWireGuard = Endereco{LOOPBACK, par.porta()};
  iniciar(o);
  rele->conhecer(5, TOKEN);
  std::vector<std::uint8_t> ini(148, 1);
  ASSERT_TRUE(a.enviar(comCabecalho(Tipo::dados, 5, TOKEN, ini), rele->endereco(1)));
  ASSERT_TRUE(b.enviar(comCabecalho(Tipo::dados, 5, TOKEN, ini), rele->endereco(1)));
  std::vector<std::uint8_t> buf(4096);
  Endereco de;
  auto n = par.receber(buf, de, 2000);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::vector(buf.begin(), buf.begin() + std::ptrdiff_t(*n)), ini);
  EXPECT_FALSE(par.receber(buf, de, 300)) << "one copy for the peer";
  std::vector<std::uint8_t> resposta(92, 2);
  ASSERT_TRUE(par.enviar(resposta, de));
  EXPECT_EQ(receber(a), resposta);
  EXPECT_EQ(receber(b), resposta);
}
