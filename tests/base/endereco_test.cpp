/*
 * Checks the parsing of IPv4 address-with-port text into Endereco values and back, and the
 * splitting of comma-separated settings into server addresses and plain strings.
 */
#include "base/endereco.h"

#include <gtest/gtest.h>

#include "base/configuracao.h"

using namespace varsolin;

TEST(Endereco, LerEEscrever) {
  struct Caso {
    const char* texto;
    bool valido;
    Endereco e;
  } casos[] = {
      {"1.2.3.4:59506", true, {0x01020304, 59506}},
      {"255.255.255.255:65535", true, {0xFFFFFFFF, 65535}},
      {"0.0.0.0:0", true, {0, 0}},
      {"1.2.3.4", false, {}},
      {"1.2.3:80", false, {}},
      {"1.2.3.4.5:80", false, {}},
      {"256.1.1.1:80", false, {}},
      {"1.2.3.4:65536", false, {}},
      {"1.2.3.4:-1", false, {}},
      {"a.b.c.d:80", false, {}},
      {"1..3.4:80", false, {}},
      {":80", false, {}},
  };
  for (auto& c : casos) {
    auto e = lerEndereco(c.texto);
    EXPECT_EQ(e.has_value(), c.valido) << c.texto;
    if (c.valido && e) {
      EXPECT_EQ(*e, c.e) << c.texto;
      EXPECT_EQ(paraTexto(*e), c.texto);
    }
  }
}

TEST(Configuracao, ListaDeServidores) {
  // Spaces around entries are trimmed and an entry that is not an address is dropped, leaving two.
  auto s = configuracao::servidores(" 10.0.0.1:59506, 10.0.0.2:59506 ,lixo");
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[1], (Endereco{0x0A000002, 59506}));
  EXPECT_EQ(configuracao::lista("https://a,https://b"), (std::vector<std::string>{"https://a", "https://b"}));
  EXPECT_EQ(configuracao::servidores().size(), 2u) << "the built-in relay setting must hold two servers";
}
