// The binding contract without a window: one call message in, the settling script out.
#include "plataforma/ligacao.h"

#include <gtest/gtest.h>

using namespace varsolin;

namespace {

// The reply object inside "window.__varsolin.responder(…);".
JsonOrdenado resposta(const std::string& script) {
  // The JSON sits between the 28-character prefix and the 2-character ");", so a 40-character
  // script yields substr(28, 10). On a bad shape the test is marked failed and an empty object is
  // returned, so the caller's comparison fails as well.
  const std::string ini = "window.__varsolin.responder(", fim = ");";
  EXPECT_EQ(script.rfind(ini, 0), 0u) << script;
  EXPECT_TRUE(script.ends_with(fim)) << script;
  auto r = lerJson<JsonOrdenado>(script.substr(ini.size(), script.size() - ini.size() - fim.size()));
  EXPECT_TRUE(r) << script;
  return r.value_or(JsonOrdenado());
}

// One binding of each kind: typed functions taking two ints, nothing or a string, and a raw
// handler whose own failure text becomes the reply's "erro".
Ligacoes exemplo() {
  Ligacoes l;
  l.vincular("somar", funcaoLigada([](int a, int b) { return a + b; }));
  l.vincular("nada", funcaoLigada([] {}));
  // 0xFF is not valid UTF-8; case 3 expects it back as EF BF BD, the replacement character.
  l.vincular("nome", funcaoLigada([](std::string s) { return s + "\xFF"; }));
  l.vincular("falhar", [](const JsonOrdenado&) -> Resultado<JsonOrdenado> { return falha("Não deu."); });
  return l;
}

TEST(Ligacoes, Chamadas) {
  // An args object (id 9) counts as zero arguments, and a nameless call (id 8) still gets a reply
  // since it carries an id.
  struct Caso {
    const char* mensagem;
    const char* respostaEsperada;
  } casos[] = {
      {R"({"id":1,"nome":"somar","args":[2,3]})", R"({"id":1,"ok":true,"valor":5})"},
      {R"({"id":2,"nome":"nada","args":[]})", R"({"id":2,"ok":true,"valor":null})"},
      {R"({"id":3,"nome":"nome","args":["a\"<b>"]})",
       "{\"id\":3,\"ok\":true,\"valor\":\"a\\\"<b>\xEF\xBF\xBD\"}"},
      {R"({"id":4,"nome":"falhar","args":[]})", R"({"id":4,"ok":false,"erro":"Não deu."})"},
      {R"({"id":5,"nome":"somar","args":[2]})",
       R"({"id":5,"ok":false,"erro":"esperava 2 argumentos, vieram 1"})"},
      {R"({"id":6,"nome":"somar","args":[2,3,4]})",
       R"({"id":6,"ok":false,"erro":"esperava 2 argumentos, vieram 3"})"},
      {R"({"id":7,"nome":"sumir","args":[]})", R"({"id":7,"ok":false,"erro":"funcao desconhecida: sumir"})"},
      {R"({"id":8,"args":[]})", R"({"id":8,"ok":false,"erro":"chamada sem nome"})"},
      {R"({"id":9,"nome":"somar","args":{"a":1}})",
       R"({"id":9,"ok":false,"erro":"esperava 2 argumentos, vieram 0"})"},
  };
  auto l = exemplo();
  for (auto& c : casos)
    EXPECT_EQ(resposta(l.receber(c.mensagem)), JsonOrdenado::parse(c.respostaEsperada)) << c.mensagem;
}

// The position in the error is 1-based: the second array element, "tres", is reported as argument
// 2.
TEST(Ligacoes, ArgumentoDeTipoErradoRejeitaComOTexto) {
  auto r = resposta(exemplo().receber(R"({"id":1,"nome":"somar","args":[2,"tres"]})"));
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["erro"].get<std::string>().rfind("argumento 2: ", 0), 0u) << r.dump();
}

// Empty text, non-JSON, a JSON array, and even a well-formed call lacking an id all produce no
// script.
TEST(Ligacoes, MensagemQueNaoEChamadaNaoTemResposta) {
  auto l = exemplo();
  for (const char* m : {"", "nao json", "[1,2]", R"({"nome":"somar","args":[1,2]})"})
    EXPECT_EQ(l.receber(m), "") << m;
}

// The raw U+2028 and U+2029 bytes must not appear in the script text, yet the value parsed back
// still holds them, so they travel escaped.
TEST(Ligacoes, SeparadoresDeLinhaSaemEscapados) {
  Ligacoes l;
  l.vincular("s", funcaoLigada([] {
               return std::string(
                   "a\xE2\x80\xA8"
                   "b\xE2\x80\xA9");
             }));
  auto s = l.receber(R"({"id":1,"nome":"s","args":[]})");
  EXPECT_EQ(s.find("\xE2\x80\xA8"), std::string::npos);
  EXPECT_EQ(s.find("\xE2\x80\xA9"), std::string::npos);
  EXPECT_EQ(resposta(s)["valor"],
            "a\xE2\x80\xA8"
            "b\xE2\x80\xA9");
}

// The name goes in as a JSON string indexing window, so its quote arrives as \" and the rest stays
// inside the string.
TEST(Ligacoes, NomeChegaComoTextoJson) {
  auto s = Ligacoes::scriptNome("a\"];alert(1);//");
  EXPECT_NE(s.find(R"(window["a\"];alert(1);//"])"), std::string::npos) << s;
}

}  // namespace
