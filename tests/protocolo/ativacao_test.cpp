/*
 * Tests the activation exchange: code normalisation, JSON encoding and reading of the request and
 * the reply, and the replies the reader rejects. Each reader returns an expected-like result whose
 * error carries a non-empty texto. Encoded values are read back to check that the round trip keeps
 * the fields.
 */
#include "protocolo/ativacao.h"

#include <gtest/gtest.h>

#include "protocolo/rele.h"

using namespace varsolin;
using namespace varsolin::protocolo;

// NormalizarCodigo upper-cases, keeps only characters of its alphabet and never cuts or pads, so
// the results here are 8, 7, 9 or 0 characters long.
TEST(Ativacao, NormalizarCodigo) {
  struct {
    const char* entrada;
    const char* normal;
  } casos[] = {
      {"abcd-efgh", "ABCDEFGH"},
      {"ABCD EFGH", "ABCDEFGH"},
      {"  aBcD-eFgH  ", "ABCDEFGH"},
      {"ABCD-EFG1", "ABCDEFG"},     // 1 is not in the alphabet: 7 characters
      {"ABCD-EFGHJ", "ABCDEFGHJ"},  // nothing is cut
      {"ilo01IL O", ""},            // I, L, O, 0 and 1 are all dropped
      {"\xC5\xBF"
       "bcd-efgh",
       "SBCDEFGH"},  // long s upper-cases to S
      {"\xC4\xB1"
       "bcd",
       "BCD"},  // dotless i upper-cases to I, dropped
      {"\xEF\xBD\x81"
       "bcd",
       "BCD"},  // full-width a stays outside ASCII
      {"ab\xFF\xC5"
       "cd",
       "ABCD"},  // broken UTF-8 is dropped like any other byte
      {"", ""},
  };
  for (auto& c : casos) EXPECT_EQ(NormalizarCodigo(c.entrada), c.normal) << c.entrada;
}

// Fields are written compactly in the order codigo, chave, versao, and an empty Versao is left out
// rather than written as "".
TEST(Ativacao, PedidoCompactoNaOrdemDosCampos) {
  Ativacao a{"ABCDEFGH", "KEY=", "1.7.0"};
  EXPECT_EQ(codificar(a), R"({"codigo":"ABCDEFGH","chave":"KEY=","versao":"1.7.0"})");
  a.Versao.clear();
  EXPECT_EQ(codificar(a), R"({"codigo":"ABCDEFGH","chave":"KEY="})");
  // The request is a 4-byte header followed by the JSON body unchanged.
  auto d = montarPedidoAtivacao(codificar(a));
  EXPECT_EQ(std::string(d.begin() + 4, d.end()), codificar(a));
  auto lido = lerAtivacao(codificar(Ativacao{"ABCDEFGH", "K", "1.7.0"}));
  ASSERT_TRUE(lido);
  EXPECT_EQ(lido->Codigo, "ABCDEFGH");
  EXPECT_EQ(lido->Versao, "1.7.0");
}

TEST(Ativacao, RespostaLidaECodificada) {
  // An unknown key such as "extra" and a null "erro" are accepted, and id reaches 4294967295, the
  // largest uint32.
  auto r = lerRespostaAtivacao(
      R"({"nome":"Ana","id":4294967295,"token":"00112233445566ff","endereco":"10.8.0.7/32",)"
      R"("chave_servidor":"c2Vydmlkb3I=","extra":[1,2],"erro":null})");
  ASSERT_TRUE(r) << r.error().texto;
  EXPECT_EQ(r->Nome, "Ana");
  EXPECT_EQ(r->ID, 4294967295u);
  EXPECT_EQ(r->Token, "00112233445566ff");
  EXPECT_EQ(r->Endereco, "10.8.0.7/32");
  EXPECT_EQ(r->ChaveServidor, "c2Vydmlkb3I=");
  EXPECT_EQ(r->Erro, "");
  auto volta = lerRespostaAtivacao(codificar(*r));
  ASSERT_TRUE(volta);
  EXPECT_EQ(volta->ID, r->ID);
  EXPECT_EQ(volta->Nome, "Ana");
  // Empty fields are left out, so a default reply encodes as "{}", and "{}" reads back with ID 0.
  EXPECT_EQ(codificar(RespostaAtivacao{.Erro = "Código não encontrado."}),
            R"({"erro":"Código não encontrado."})");
  EXPECT_EQ(codificar(RespostaAtivacao{}), "{}");

  auto vazio = lerRespostaAtivacao("{}");
  ASSERT_TRUE(vazio);
  EXPECT_EQ(vazio->ID, 0u);
}

// The stray byte 0xE3 becomes the three bytes of U+FFFD both when reading and when encoding, so
// neither step fails.
TEST(Ativacao, NomeComUtf8QuebradoNuncaFalha) {
  auto r = lerRespostaAtivacao("{\"nome\":\"Jo\xE3o\"}");
  ASSERT_TRUE(r) << r.error().texto;
  EXPECT_EQ(r->Nome, "Jo\xEF\xBF\xBDo");
  EXPECT_EQ(codificar(RespostaAtivacao{.Nome = "Jo\xE3o"}), "{\"nome\":\"Jo\xEF\xBF\xBDo\"}");
}

TEST(Ativacao, RespostaRecusada) {
  // Rejected: a non-object top level, an id that is out of uint32 range, fractional or quoted, a
  // token that is not a string, text after the object, and an object as erro.
  for (const char* t :
       {"", "nao e json", "[1]", R"("texto")", R"({"id":-1})", R"({"id":4294967296})", R"({"id":1.5})",
        R"({"id":"7"})", R"({"token":12})", R"({"nome":"a"} x)", R"({"erro":{}})"}) {
    auto r = lerRespostaAtivacao(t);
    EXPECT_FALSE(r) << t;
    if (!r) {
      EXPECT_FALSE(r.error().texto.empty());
    }
  }
}
