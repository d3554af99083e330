// The account file and its protected secret, on real files.
#include "conta/conta.h"

#include <gtest/gtest.h>

#include "apoio/processo.h"
#include "apoio/protecao.h"
#include "base/arquivos.h"
#include "base/cripto.h"
#include "base/log.h"

using namespace varsolin;

namespace {

// A recognisable token that is searched for in the saved file, in every encoding, to show it is
// never written in clear.
const protocolo::Token SENTINELA = {0x5E, 0x17, 0x1E, 0x1A, 0xC0, 0xFF, 0xEE, 0x42};

// A full account with a private key of counting bytes from 0xA0 and no Email, so a save and load
// can be compared field by field.
Conta exemplo() {
  Conta c;
  c.Codigo = "ABCDEFGH";
  c.Nome = "Maria Ção";
  c.ID = 4000000001u;
  c.Endereco = "10.66.0.9/32";
  c.ChaveServidor = "c2Vydmlkb3Itd2lyZWd1YXJkLWNoYXZlLXB1YmxpY2E=";
  for (size_t i = 0; i < c.chavePrivada.size(); i++) c.chavePrivada[i] = std::uint8_t(0xA0 + i);
  c.token = SENTINELA;
  return c;
}

// Each test gets its own teste::ProtecaoIsolada and a fresh temporary folder that holds
// conta.json.
class ContaTest : public ::testing::Test {
 protected:
  fs::path arquivo() const { return fs::path(dados.caminho()) / "conta.json"; }
  std::string texto() const { return lerArquivo(arquivo()).value_or(""); }
  void trocarSegredo(std::string_view novo) {
    auto t = texto();
    // The 12 skipped characters are the key text "segredo": with its quotes, colon, space and the
    // value's opening quote; the value runs to the next quote.
    auto i = t.find("\"segredo\": \"") + 12;
    t.replace(i, t.find('"', i) - i, novo);
    ASSERT_TRUE(escreverArquivo(arquivo(), t));
  }

  teste::ProtecaoIsolada protecao;
  teste::PastaTemporaria dados;
};

// Reduces a failure to the text before its first colon, the context part of a wrapped error, or to
// carregou on success.
std::string prefixo(const Resultado<Conta>& r) {
  return r ? "carregou" : r.error().texto.substr(0, r.error().texto.find(':'));
}

}  // namespace

TEST_F(ContaTest, SalvarECarregarDevolvemTudo) {
  auto c = exemplo();
  ASSERT_TRUE(c.salvar(arquivo()));
  auto l = carregarConta(arquivo());
  ASSERT_TRUE(l) << l.error().texto;
  EXPECT_EQ(l->Codigo, c.Codigo);
  EXPECT_EQ(l->Nome, c.Nome);
  EXPECT_EQ(l->Email, "");
  EXPECT_EQ(l->ID, c.ID);
  EXPECT_EQ(l->Endereco, c.Endereco);
  EXPECT_EQ(l->ChaveServidor, c.ChaveServidor);
  // salvar fills Segredo with the blob it wrote, so this checks that the blob read back is the
  // same one.
  EXPECT_EQ(l->Segredo, c.Segredo);
  EXPECT_EQ(l->chavePrivada, c.chavePrivada);
  EXPECT_EQ(l->token, c.token);
}

TEST_F(ContaTest, ArquivoExatoSemSegredoEmClaro) {
  auto c = exemplo();
  ASSERT_TRUE(c.salvar(arquivo()));
  // The exact layout: two-space indents, members in this order and no email member when Email is
  // empty; the secret appears only as the base64 of the protected blob.
  std::string esperado =
      "{\n  \"codigo\": \"ABCDEFGH\",\n  \"nome\": \"Maria Ção\",\n  \"id\": 4000000001,\n"
      "  \"endereco\": \"10.66.0.9/32\",\n  \"chave_servidor\": \"" +
      c.ChaveServidor + "\",\n  \"segredo\": \"" + cripto::base64(c.Segredo) + "\"\n}";
  EXPECT_EQ(texto(), esperado);

  c.Email = "maria@exemplo.com";
  auto primeiro = c.Segredo;
  ASSERT_TRUE(c.salvar(arquivo()));
  // Saving again protects the secret anew, so the blob changes, and a non-empty Email now sits
  // between nome and id.
  EXPECT_NE(c.Segredo, primeiro) << "every save protects anew";
  EXPECT_NE(texto().find("\"nome\": \"Maria Ção\",\n  \"email\": \"maria@exemplo.com\",\n  \"id\""),
            std::string::npos);

  std::string t = texto();
  std::string cru(SENTINELA.begin(), SENTINELA.end());
  std::string chave(c.chavePrivada.begin(), c.chavePrivada.end());
  // Neither the token nor the private key may appear raw, in hex or in base64, and the token is
  // not inside the decoded blob either.
  for (const std::string& segredo :
       {cru, cripto::hex(SENTINELA), cripto::base64(SENTINELA), chave.substr(0, 8),
        cripto::hex(c.chavePrivada), cripto::base64(c.chavePrivada)})
    EXPECT_EQ(t.find(segredo), std::string::npos);
  auto blob = cripto::deBase64(cripto::base64(c.Segredo)).value();
  EXPECT_EQ(std::search(blob.begin(), blob.end(), SENTINELA.begin(), SENTINELA.end()), blob.end());
}

TEST_F(ContaTest, ArquivoSemEmailEMembrosDesconhecidos) {
  auto c = exemplo();
  ASSERT_TRUE(c.salvar(arquivo()));
  auto t = texto();
  // An unknown member with nested values is ignored on load, and a missing email loads as empty.
  t.insert(1, "\n  \"futuro\": {\"x\": [1, 2]},");
  ASSERT_TRUE(escreverArquivo(arquivo(), t));
  auto l = carregarConta(arquivo());
  ASSERT_TRUE(l) << l.error().texto;
  EXPECT_EQ(l->Email, "");
  EXPECT_EQ(l->token, SENTINELA);
}

TEST_F(ContaTest, NomeComUtf8QuebradoAindaSalva) {
  auto c = exemplo();
  c.Nome = "Jo\xE3o";
  ASSERT_TRUE(c.salvar(arquivo()));
  auto l = carregarConta(arquivo());
  ASSERT_TRUE(l);
  // Invalid UTF-8 in the name is repaired on save, so the lone byte comes back as a replacement
  // character.
  EXPECT_EQ(l->Nome, "Jo\xEF\xBF\xBDo");
}

TEST_F(ContaTest, QualquerByteTrocadoNoSegredoFalha) {
  if (teste::sobWine()) GTEST_SKIP() << "wine's DPAPI ignores the blob's master key id and algorithm fields";
  auto c = exemplo();
  ASSERT_TRUE(c.salvar(arquivo()));
  // Flipping a bit in each byte in turn, and then cutting off the last byte, must each fail to
  // unprotect and give the error with the other-PC context.
  for (size_t i = 0; i < c.Segredo.size(); i++) {
    auto b = c.Segredo;
    b[i] ^= 0x20;
    trocarSegredo(cripto::base64(b));
    EXPECT_EQ(prefixo(carregarConta(arquivo())), "ativacao de outro PC ou usuario") << "byte " << i;
  }
  trocarSegredo(cripto::base64(std::span(c.Segredo).first(c.Segredo.size() - 1)));
  EXPECT_EQ(prefixo(carregarConta(arquivo())), "ativacao de outro PC ou usuario");
}

TEST_F(ContaTest, SegredoVazioOuDeTamanhoErrado) {
  ASSERT_TRUE(exemplo().salvar(arquivo()));
  // An empty segredo value and a missing segredo member both end in the same vazio error.
  trocarSegredo("");
  auto r = carregarConta(arquivo());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().texto, "ativacao de outro PC ou usuario: vazio");

  auto t = texto();
  t.erase(t.find(",\n  \"segredo\""), std::string::npos);
  ASSERT_TRUE(escreverArquivo(arquivo(), t + "\n}"));
  r = carregarConta(arquivo());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().texto, "ativacao de outro PC ou usuario: vazio");

  for (size_t n : {39, 41}) {
    // codificarConta writes the file without protecting again, so the chosen blob is exactly what
    // carregarConta unprotects and then rejects by size.
    auto blob = dpapi(std::vector<std::uint8_t>(n, 7), Dpapi::proteger);
    ASSERT_TRUE(blob);
    Conta c = exemplo();
    c.Segredo = *blob;
    ASSERT_TRUE(escreverArquivo(arquivo(), codificarConta(c)));
    r = carregarConta(arquivo());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().texto, formatar("ativacao de outro PC ou usuario: segredo com %d bytes", n));
  }
  auto vazio = dpapi({}, Dpapi::proteger);
  ASSERT_FALSE(vazio);
  EXPECT_EQ(vazio.error().texto, "vazio");
}

TEST_F(ContaTest, FalhasDeLeitura) {
  // A missing file keeps its absence code so callers can tell it apart from a damaged one; none of
  // the failures below may carry it.
  auto faltando = carregarConta(arquivo());
  ASSERT_FALSE(faltando);
  EXPECT_TRUE(faltando.error().naoExiste());

  // Bad JSON, a non-object, a negative or quoted id, a wrong type and bad base64 fail before the
  // unprotect step; only the last case, which lacks segredo, reaches it and gets the other-PC
  // context.
  struct {
    const char* texto;
    bool prefixoAtivacao;
  } casos[] = {
      {"", false},
      {"{\"codigo\": ", false},
      {"[1]", false},
      {"{\"id\": -3}", false},
      {"{\"id\": \"7\"}", false},
      {"{\"nome\": 5}", false},
      {"{\"segredo\": \"nao base64!\"}", false},
      {"{\"segredo\": 12}", false},
      {"{\"codigo\": \"ABCDEFGH\"}", true},
  };
  for (auto& c : casos) {
    ASSERT_TRUE(escreverArquivo(arquivo(), c.texto));
    auto r = carregarConta(arquivo());
    ASSERT_FALSE(r) << c.texto;
    EXPECT_EQ(prefixo(r) == "ativacao de outro PC ou usuario", c.prefixoAtivacao)
        << c.texto << ": " << r.error().texto;
    EXPECT_FALSE(r.error().naoExiste());
  }
}

TEST_F(ContaTest, SalvarFalhaSemMeioArquivo) {
  auto c = exemplo();
  fs::path dentro = fs::path(dados.caminho()) / "nao-existe" / "conta.json";
  // A failed save creates neither the file nor its folder, yet the newly protected blob is already
  // in Segredo.
  auto r = c.salvar(dentro);
  ASSERT_FALSE(r);
  EXPECT_FALSE(c.Segredo.empty()) << "the new blob stays in Segredo";
  EXPECT_FALSE(fs::exists(dentro.parent_path()));
}

// contaAoIniciar returns nothing for a missing or broken file but logs only the broken one, so the
// log holds the startup record and one conta line with no absence message.
TEST_F(ContaTest, InicioSemContaRegistraSoOQueNaoEAusencia) {
  fs::path log = fs::path(dados.caminho()) / "varsolin.log";
  iniciarLog(log);
  EXPECT_FALSE(contaAoIniciar(dados.caminho()));
  ASSERT_TRUE(escreverArquivo(arquivo(), "{quebrado"));
  EXPECT_FALSE(contaAoIniciar(dados.caminho()));
  ASSERT_TRUE(exemplo().salvar(arquivo()));
  auto c = contaAoIniciar(dados.caminho());
  ASSERT_TRUE(c);
  EXPECT_EQ(c->token, SENTINELA);
  fecharLog();
  auto t = lerArquivo(log).value_or("");
  EXPECT_EQ(t.find("no such file"), std::string::npos);
  EXPECT_NE(t.find(" conta: "), std::string::npos) << t;
  EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), 2) << t;
}
