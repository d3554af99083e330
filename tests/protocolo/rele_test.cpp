/*
 * Tests the relay datagram format: the header writer, the builders for ping, measurement and
 * activation request, classification of incoming datagrams by source and content, and the readers
 * for pong, measurement reply and activation reply. Control datagrams built here all share the
 * same two-byte prefix and carry their type at byte 2.
 */
#include "protocolo/rele.h"

#include <gtest/gtest.h>

using namespace varsolin;
using namespace varsolin::protocolo;

namespace {
const Token TOKEN = {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x01, 0x02, 0xFF};
const Endereco S0{0x0A000001, PORTA_RELE}, S1{0x0A000002, PORTA_RELE};
const Endereco SERVIDORES[] = {S0, S1};

std::vector<std::uint8_t> bytes(std::initializer_list<int> l) { return {l.begin(), l.end()}; }
// Builds a zero-filled control datagram of tamanho bytes; tamanho must be at least 4 because byte
// 3 is written.
std::vector<std::uint8_t> controle(int tipo, size_t tamanho, int byte3 = 0) {
  std::vector<std::uint8_t> d(tamanho, 0);
  d[0] = 0x51, d[1] = 0x44, d[2] = std::uint8_t(tipo), d[3] = std::uint8_t(byte3);
  return d;
}
}  // namespace

TEST(Rele, CabecalhoPingEMedida) {
  std::uint8_t h[CABECALHO];
  // 16 bytes: prefix, type, a zero byte, the 32-bit value big-endian at bytes 4 to 7, then the
  // 8-byte token.
  escreverCabecalho(h, Tipo::dados, 0x01020304, TOKEN);
  EXPECT_EQ(std::vector<std::uint8_t>(h, h + 16),
            bytes({0x51, 0x44, 1, 0, 1, 2, 3, 4, 0xDE, 0xAD, 0xBE, 0xEF, 0, 1, 2, 0xFF}));

  // A ping is 25 bytes of type 2: the header carrying 7, a sequence field at offset 16
  // (overwritten here), then the version text.
  auto p = montarPing(7, TOKEN);
  escreverU32(p.data() + POS_SEQ_PING, 0x0A0B0C0D);
  ASSERT_EQ(p.size(), 25u);
  EXPECT_EQ(p[2], 2);
  EXPECT_EQ(std::vector<std::uint8_t>(p.begin() + 4, p.begin() + 8), bytes({0, 0, 0, 7}));
  EXPECT_EQ(std::vector<std::uint8_t>(p.begin() + 16, p.end()),
            bytes({0x0A, 0x0B, 0x0C, 0x0D, '1', '.', '7', '.', '0'}));

  // A measurement is 26 bytes of type 9: the target IP and port (7171 is 0x1C03) big-endian, then
  // 0x102 as four bytes.
  auto m = montarMedida(7, TOKEN, {0xC0A80102, 7171}, 0x00000102);
  ASSERT_EQ(m.size(), 26u);
  EXPECT_EQ(m[2], 9);
  EXPECT_EQ(std::vector<std::uint8_t>(m.begin() + 8, m.begin() + 16),
            std::vector<std::uint8_t>(TOKEN.begin(), TOKEN.end()));
  EXPECT_EQ(std::vector<std::uint8_t>(m.begin() + 16, m.end()),
            bytes({192, 168, 1, 2, 0x1C, 0x03, 0, 0, 1, 2}));

  // The activation request has a 4-byte header of type 4 with no token, followed by the body.
  auto a = montarPedidoAtivacao(R"({"codigo":"ABCDEFGH"})");
  EXPECT_EQ(std::vector<std::uint8_t>(a.begin(), a.begin() + 4), bytes({0x51, 0x44, 4, 0}));
  EXPECT_EQ(std::string(a.begin() + 4, a.end()), R"({"codigo":"ABCDEFGH"})");
}

// The source must match a server's IP and port exactly. First bytes 1 to 4 mean WireGuard at any
// length. A pong needs 20 bytes and a measurement reply 10. Other control types are ignored.
TEST(Rele, Classificacao) {
  struct Caso {
    const char* nome;
    std::vector<std::uint8_t> d;
    Endereco origem;
    Classe classe;
    int servidor;
  } casos[] = {
      {"unknown source", bytes({4, 0, 0, 0}), {0x0A000003, PORTA_RELE}, Classe::ignorar, -1},
      {"relay address, other port", controle(3, 20), {S0.ip, 59507}, Classe::ignorar, -1},
      {"empty", {}, S0, Classe::ignorar, -1},
      {"handshake initiation", bytes({1}), S0, Classe::wireguard, 0},
      {"handshake response from standby", bytes({2, 0}), S1, Classe::wireguard, 1},
      {"cookie", bytes({3}), S1, Classe::wireguard, 1},
      {"short transport still wireguard", bytes({4, 1, 2}), S0, Classe::wireguard, 0},
      {"first byte 5", bytes({5, 0, 0, 0}), S0, Classe::ignorar, -1},
      {"control of 3 bytes", bytes({0x51, 0x44, 3}), S0, Classe::ignorar, -1},
      {"bad magic", bytes({0x51, 0x45, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), S0,
       Classe::ignorar, -1},
      {"pong of 19", controle(3, 19), S0, Classe::ignorar, -1},
      {"pong of 20", controle(3, 20), S0, Classe::pong, 0},
      {"pong with any byte 3", controle(3, 21, 0xAB), S1, Classe::pong, 1},
      {"reply of 9", controle(10, 9), S0, Classe::ignorar, -1},
      {"reply of 10", controle(10, 10), S0, Classe::respostaMedida, 0},
      {"enrolment reply on a link", controle(5, 30), S0, Classe::ignorar, -1},
      {"ping type from relay", controle(2, 25), S0, Classe::ignorar, -1},
  };
  for (auto& c : casos) {
    auto r = classificarDatagrama(c.d, c.origem, SERVIDORES);
    EXPECT_EQ(r.classe, c.classe) << c.nome;
    // servidor, the index into SERVIDORES, is checked only for datagrams that are not ignored.
    if (c.classe != Classe::ignorar) {
      EXPECT_EQ(r.servidor, c.servidor) << c.nome;
    }
  }
}

// Per these cases, a 20-byte pong informs nothing. At byte 20, 1 sets informa and comIP, 2 sets
// neither, and any other value sets informa alone.
TEST(Rele, BandeiraDoIPDoJogo) {
  struct Caso {
    size_t tamanho;
    int bandeira;
    bool informa, comIP;
  } casos[] = {{20, -1, false, false}, {21, 0, true, false},   {21, 1, true, true}, {21, 2, false, false},
               {21, 3, true, false},   {21, 255, true, false}, {40, 1, true, true}};
  for (auto& c : casos) {
    auto d = controle(3, c.tamanho);
    // Bytes 16 and 19 make the sequence 0x80000005, read big-endian.
    d[16] = 0x80, d[19] = 0x05;
    if (c.bandeira >= 0) d[20] = std::uint8_t(c.bandeira);
    auto p = lerPong(d);
    EXPECT_EQ(p.seq, 0x80000005u);
    EXPECT_EQ(p.informa, c.informa) << c.tamanho << " " << c.bandeira;
    EXPECT_EQ(p.comIP, c.comIP) << c.tamanho << " " << c.bandeira;
  }
}

TEST(Rele, RespostasDeMedidaEAtivacao) {
  auto d = controle(10, 10, 0x77);
  d[4] = 0, d[5] = 0, d[6] = 1, d[7] = 2, d[8] = 0xFF, d[9] = 0xFE;
  // The sequence comes from bytes 4 to 7 (0x0102) and the result from bytes 8 and 9 (0xFFFE is
  // 65534). Byte 3 is ignored.
  auto r = lerRespostaMedida(d);
  EXPECT_EQ(r.seq, 0x0102u);
  EXPECT_EQ(r.resultado, 65534);

  auto a = controle(5, 4, 0x99);
  std::string corpo = R"({"id":1})";
  a.insert(a.end(), corpo.begin(), corpo.end());
  // The body is everything after the 4-byte header, but only for type 5. Another type, or fewer
  // than 4 bytes, gives no value, while exactly 4 bytes gives "".
  EXPECT_EQ(corpoRespostaAtivacao(a), corpo);
  EXPECT_FALSE(corpoRespostaAtivacao(controle(3, 20)));
  EXPECT_FALSE(corpoRespostaAtivacao(bytes({0x51, 0x44, 5})));
  EXPECT_EQ(corpoRespostaAtivacao(controle(5, 4)), "");
}
