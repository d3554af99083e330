/*
 * Checks formatar, a printf-style formatter whose %v prints booleans, optional errors, errors and
 * vectors and whose %s takes Endereco, along with error wrapping by envolver and the repair of
 * invalid UTF-8.
 */
#include "base/texto.h"

#include <gtest/gtest.h>

#include "base/endereco.h"

using namespace varsolin;

TEST(Formatar, TextosDoSistema) {
  std::optional<Erro> nenhum;
  std::optional<Erro> algum = Erro{"sem rede", 0};
  // An empty optional prints as <nil>, and a vector prints its items space-separated in brackets.
  EXPECT_EQ(formatar("ativar: %v %v", true, nenhum), "ativar: true <nil>");
  EXPECT_EQ(formatar("ativar: %v %v", false, algum), "ativar: false sem rede");
  EXPECT_EQ(formatar("%s (%s, %s): %s, ping %d ms, historico %v", "Wi-Fi", "10.0.0.2", "wifi", "ativa", 23,
                     std::vector<int>{12, -1, 30}),
            "Wi-Fi (10.0.0.2, wifi): ativa, ping 23 ms, historico [12 -1 30]");
  EXPECT_EQ(formatar("historico %v", std::vector<int>{}), "historico []");
  EXPECT_EQ(formatar("jogo passou de %s para %s", Endereco{0x0A000001, 59506}, Endereco{0xC0A80102, 1}),
            "jogo passou de 10.0.0.1:59506 para 192.168.1.2:1");
  EXPECT_EQ(formatar("100%% e %d", 7u), "100% e 7");
  // A verb with no argument left prints a marker instead of failing.
  EXPECT_EQ(formatar("falta %s"), "falta %!s(MISSING)");
  EXPECT_EQ(formatar("extraindo o motor: %v", Erro{"arquivo sumiu", 2}), "extraindo o motor: arquivo sumiu");
}

TEST(Erro, EnvolverGuardaOCodigo) {
  // envolver prefixes the context with a colon and keeps the system code, so naoExiste still sees
  // ENOENT; code 0 is not absence.
  Erro e = envolver("extraindo o motor", erroDoSistema(ENOENT));
  EXPECT_TRUE(e.naoExiste());
  EXPECT_EQ(e.texto.rfind("extraindo o motor: ", 0), 0u);
  EXPECT_FALSE(envolver("x", Erro{"outro", 0}).naoExiste());
}

TEST(Texto, Utf8Valido) {
  struct {
    const char* entrada;
    const char* saida;
  } casos[] = {
      {"ação", "ação"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"a\xC3", "a\xEF\xBF\xBD"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  // A cut-off sequence is replaced once, while each byte of an overlong, surrogate or out-of-range
  // sequence is replaced on its own.
  for (auto& c : casos) EXPECT_EQ(utf8Valido(c.entrada), c.saida) << c.entrada;
}
