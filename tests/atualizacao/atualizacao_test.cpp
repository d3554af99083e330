// The update manifest: signed message, signature and form checks, decoding, version
// rules and the rule that replaces the version on offer.
#include "atualizacao/atualizacao.h"

#include <gtest/gtest.h>

#include <limits>

#include "base/cripto.h"
#include "base/log.h"

using namespace varsolin;
using namespace varsolin::atualizacao;

namespace {

// A new Ed25519 pair for each test, with the public half kept in base64, the form Conferir takes.
struct Chaves {
  cripto::ParEd25519 par = cripto::novoParEd25519().value();
  std::string publica = cripto::base64(par.publica);
};

// A well-formed manifest with every member set; SHA256 is 64 lowercase hex digits.
Atualizacao exemplo() {
  Atualizacao a;
  a.Versao = "1.8.0";
  a.Arquivo = "varsolin-1.8.0.exe";
  a.Tamanho = 123456;
  a.SHA256 = std::string(64, 'a');
  a.Notas = "Correções.\nMais estável.";
  return a;
}

// Signs a copy; a signing failure is reported, but the unsigned copy is still returned.
Atualizacao assinada(Atualizacao a, const Chaves& k) {
  EXPECT_TRUE(assinar(a, k.par.privada));
  return a;
}

// Success maps to "<nil>", so one EXPECT_EQ compares either outcome against the expected error
// text.
std::string erroDe(const Resultado<>& r) { return r ? "<nil>" : r.error().texto; }

}  // namespace

TEST(Atualizacao, MensagemSaoSeisLinhasSemQuebraFinal) {
  // A fixed header line, then version, file, size, hash and notes joined by "\n"; the notes keep
  // their own line breaks and nothing follows the last one.
  EXPECT_EQ(exemplo().Mensagem(), "Varsolin atualizacao v1\n1.8.0\nvarsolin-1.8.0.exe\n123456\n" +
                                      std::string(64, 'a') + "\nCorreções.\nMais estável.");
  Atualizacao negativo;
  // Members are printed as they are, without checks: empty strings give empty lines and a negative
  // size stays negative.
  negativo.Tamanho = -5;
  EXPECT_EQ(negativo.Mensagem(), "Varsolin atualizacao v1\n\n\n-5\n\n");
}

TEST(Atualizacao, AssinaturaBoaPassa) {
  Chaves k;
  auto a = assinada(exemplo(), k);
  // 64 bytes are 21 groups of three plus one byte, so 22 groups of four characters, the last one
  // ending in "==".
  EXPECT_EQ(a.Assinatura.size(), 88u) << "64 bytes in base64 with padding";
  EXPECT_EQ(erroDe(a.Conferir(k.publica)), "<nil>");
}

TEST(Atualizacao, UmCaractereMudadoInvalidaAAssinatura) {
  Chaves k;
  const auto boa = assinada(exemplo(), k);
  struct {
    const char* caso;
    void (*mudar)(Atualizacao&);
  } casos[] = {
      {"versao", [](Atualizacao& a) { a.Versao = "1.8.1"; }},
      {"arquivo", [](Atualizacao& a) { a.Arquivo[0] = 'V'; }},
      {"tamanho", [](Atualizacao& a) { a.Tamanho = 123457; }},
      {"sha256", [](Atualizacao& a) { a.SHA256[63] = 'b'; }},
      {"sha256 em maiusculas", [](Atualizacao& a) { a.SHA256[0] = 'A'; }},
      {"notas", [](Atualizacao& a) { a.Notas[0] = 'c'; }},
      {"quebra de linha no fim das notas", [](Atualizacao& a) { a.Notas += '\n'; }},
      {"quebra de linha trocada por espaco", [](Atualizacao& a) { a.Notas[a.Notas.find('\n')] = ' '; }},
      {"assinatura", [](Atualizacao& a) { a.Assinatura[0] = a.Assinatura[0] == 'A' ? 'B' : 'A'; }},
      {"assinatura sem base64", [](Atualizacao& a) { a.Assinatura[5] = '!'; }},
      {"assinatura vazia", [](Atualizacao& a) { a.Assinatura.clear(); }},
      {"assinatura de 63 bytes",
       [](Atualizacao& a) {
         // Decodes the good signature, drops its last byte and encodes it again: valid base64,
         // wrong length.
         auto b = cripto::deBase64(a.Assinatura).value();
         b.pop_back();
         a.Assinatura = cripto::base64(b);
       }},
  };
  // The cases include a hash digit merely changed to uppercase, so the message carries the hash
  // text as written, not its value; every change, to the signed text or to the signature, yields
  // the same error text.
  for (auto& c : casos) {
    auto a = boa;
    c.mudar(a);
    EXPECT_EQ(erroDe(a.Conferir(k.publica)), "assinatura invalida") << c.caso;
  }
  Chaves outra;
  // A good signature checked against another pair's public key fails the same way.
  EXPECT_EQ(erroDe(boa.Conferir(outra.publica)), "assinatura invalida") << "another key";

  // The same signed bytes split into members differently: the signature holds, the
  // form does not.
  auto movida = boa;
  // The first line of the notes moves to the end of the hash, with the line break between, so the
  // joined message stays byte for byte the same.
  movida.SHA256 += "\n" + movida.Notas.substr(0, movida.Notas.find('\n'));
  movida.Notas = movida.Notas.substr(movida.Notas.find('\n') + 1);
  ASSERT_EQ(movida.Mensagem(), boa.Mensagem());
  // The signature passes, but the hash is no longer 64 hex digits, so the form check that follows
  // rejects it.
  EXPECT_EQ(erroDe(movida.Conferir(k.publica)), "atualizacao mal formada");
}

// Each bad form, freshly signed, passes the signature and then fails the form check.
TEST(Atualizacao, FormaRuimSobAssinaturaBoa) {
  Chaves k;
  struct {
    const char* caso;
    void (*mudar)(Atualizacao&);
  } casos[] = {
      {"2.0", [](Atualizacao& a) { a.Versao = "2.0"; }},
      {"1.7.0.1", [](Atualizacao& a) { a.Versao = "1.7.0.1"; }},
      {"1.7.x", [](Atualizacao& a) { a.Versao = "1.7.x"; }},
      {"1.7.-1", [](Atualizacao& a) { a.Versao = "1.7.-1"; }},
      {"1.7.0-beta", [](Atualizacao& a) { a.Versao = "1.7.0-beta"; }},
      {"versao vazia", [](Atualizacao& a) { a.Versao = ""; }},
      {"tamanho 0", [](Atualizacao& a) { a.Tamanho = 0; }},
      {"tamanho negativo", [](Atualizacao& a) { a.Tamanho = -1; }},
      {"sha256 de 63", [](Atualizacao& a) { a.SHA256.pop_back(); }},
      {"sha256 de 65", [](Atualizacao& a) { a.SHA256 += 'a'; }},
      {"arquivo com /", [](Atualizacao& a) { a.Arquivo = "../varsolin.exe"; }},
      {"arquivo com \\", [](Atualizacao& a) { a.Arquivo = "..\\varsolin.exe"; }},
      {"arquivo com / no fim", [](Atualizacao& a) { a.Arquivo = "varsolin/"; }},
      {"arquivo ..", [](Atualizacao& a) { a.Arquivo = ".."; }},
      {"arquivo vazio", [](Atualizacao& a) { a.Arquivo = ""; }},
      {"arquivo com unidade", [](Atualizacao& a) { a.Arquivo = "C:varsolin.exe"; }},
      {"arquivo com quebra de linha", [](Atualizacao& a) { a.Arquivo = "varsolin\n.exe"; }},
      {"arquivo de dispositivo", [](Atualizacao& a) { a.Arquivo = "NUL.exe"; }},
  };
  for (auto& c : casos) {
    auto a = exemplo();
    c.mudar(a);
    // Copied before signing, so bruta keeps the bad form without its own signature.
    auto bruta = a;
    EXPECT_EQ(erroDe(assinada(a, k).Conferir(k.publica)), "atualizacao mal formada") << c.caso;
    // Without a good signature the form is never looked at.
    bruta.Assinatura = assinada(exemplo(), k).Assinatura;
    // bruta carries the signature of the untouched example, which no longer matches its changed
    // message.
    EXPECT_EQ(erroDe(bruta.Conferir(k.publica)), "assinatura invalida") << c.caso;
  }
}

TEST(Atualizacao, ChavePublicaInvalida) {
  Chaves k;
  auto a = assinada(exemplo(), k);
  // 31 and 33 bytes are valid base64 but the wrong length for an Ed25519 key.
  auto curta = cripto::base64(std::span(k.par.publica).first(31));
  auto longa = cripto::base64(cripto::Bytes(33, 7));
  // The list also holds the right key missing its final character, which breaks its padding, and
  // the right key followed by a line break, which the decoder does not accept.
  for (std::string chave : {std::string(""), curta, longa, std::string("nao e base64"),
                            k.publica.substr(0, 43), k.publica + "\n"})
    EXPECT_EQ(erroDe(a.Conferir(chave)), "chave publica invalida") << chave;
  // The key is judged first, before a bad signature.
  a.Assinatura = "!";
  EXPECT_EQ(erroDe(a.Conferir(curta)), "chave publica invalida");
}

// partes splits into exactly three signed 64-bit integers: leading zeros and a sign are taken,
// while a value past the int64 maximum, any other count of parts, empty parts, spaces, a lone sign
// and negative values are refused.
TEST(Atualizacao, Versoes) {
  struct {
    const char* versao;
    bool boa;
    std::array<std::int64_t, 3> numeros;
  } casos[] = {
      {"1.7.0", true, {1, 7, 0}},
      {"01.07.01", true, {1, 7, 1}},
      {"1.10.0", true, {1, 10, 0}},
      {"0.0.0", true, {0, 0, 0}},
      {"+1.7.0", true, {1, 7, 0}},  // a sign is part of an ordinary integer
      {"1.7.-0", true, {1, 7, 0}},  // minus zero is not negative
      {"9223372036854775807.0.0", true, {9223372036854775807, 0, 0}},
      {"9223372036854775808.0.0", false, {}},
      {"2.0", false, {}},
      {"1.7.0.1", false, {}},
      {"1.7.x", false, {}},
      {"1.7.-1", false, {}},
      {"1.7.0-beta", false, {}},
      {"1.7.", false, {}},
      {".1.7", false, {}},
      {"1..7", false, {}},
      {"1.7. 0", false, {}},
      {"1.7.0 ", false, {}},
      {"1.7.+", false, {}},
      {"", false, {}},
  };
  for (auto& c : casos) {
    auto p = partes(c.versao);
    EXPECT_EQ(p.has_value(), c.boa) << c.versao;
    // Numbers are compared only where parsing went as expected, so a wrong acceptance is reported
    // once.
    if (p && c.boa) {
      EXPECT_EQ(*p, c.numeros) << c.versao;
    }
  }
}

// Maior holds only when both versions parse and the first is larger, comparing part by part as
// integers, so 1.10.0 beats 1.9.9 and 01.07.01 beats 1.7.0; a badly formed version on either side
// gives false.
TEST(Atualizacao, Maior) {
  struct {
    const char *a, *b;
    bool maior;
  } casos[] = {
      {"1.7.1", "1.7.0", true},    {"1.8.0", "1.7.0", true},       {"1.10.0", "1.9.9", true},
      {"1.7.0", "1.7.0", false},   {"1.6.99", "1.7.0", false},     {"2.0.0", "1.99.99", true},
      {"01.07.01", "1.7.0", true}, {"01.07.00", "1.7.0", false},   {"1.7.0", "1.8.0", false},
      {"2.0", "1.7.0", false},     {"1.7.0.1", "1.7.0", false},    {"1.7.x", "1.7.0", false},
      {"1.7.-1", "1.7.0", false},  {"1.7.0-beta", "1.7.0", false}, {"1.8.0", "1.7", false},
      {"1.7.0", "1.6.x", false},
  };
  for (auto& c : casos) EXPECT_EQ(Maior(c.a, c.b), c.maior) << c.a << " > " << c.b;
}

TEST(Atualizacao, DecodificaEIgnoraOQueNaoConhece) {
  Chaves k;
  auto a = assinada(exemplo(), k);
  // A round trip through JSON keeps both the signed message and the signature.
  auto lida = decodificar(codificar(a));
  ASSERT_TRUE(lida) << lida.error().texto;
  EXPECT_EQ(lida->Mensagem(), a.Mensagem());
  EXPECT_EQ(lida->Assinatura, a.Assinatura);
  EXPECT_EQ(erroDe(lida->Conferir(k.publica)), "<nil>");

  // Unknown keys, even nested ones, are skipped, and null leaves a member at its default: size 0
  // and empty notes.
  auto extra = decodificar(R"({"versao":"1.8.0","tamanho":null,"outro":[1,{"x":2}],"notas":null})");
  ASSERT_TRUE(extra);
  EXPECT_EQ(extra->Versao, "1.8.0");
  EXPECT_EQ(extra->Tamanho, 0);
  EXPECT_EQ(extra->Notas, "");
  // With no signature in the JSON, Conferir reports an invalid signature.
  EXPECT_EQ(erroDe(extra->Conferir(k.publica)), "assinatura invalida");

  // The size accepts the whole int64 range, both ends included.
  auto grande = decodificar(R"({"tamanho":9223372036854775807})");
  ASSERT_TRUE(grande);
  EXPECT_EQ(grande->Tamanho, 9223372036854775807);
  auto negativo = decodificar(R"({"tamanho":-9223372036854775808})");
  ASSERT_TRUE(negativo);
  EXPECT_EQ(negativo->Tamanho, std::numeric_limits<std::int64_t>::min());
}

TEST(Atualizacao, DecodificacaoRecusada) {
  // Refused: anything but a single JSON object, a member of the wrong JSON type, a size given as a
  // string, fraction, exponent or outside int64, data after the object, and a string that is not
  // valid UTF-8.
  for (const char* json : {
           "",
           "[]",
           "\"texto\"",
           "null",
           "42",
           "{",
           R"({"versao":1})",
           R"({"notas":["a"]})",
           R"({"sha256":{}})",
           R"({"assinatura":true})",
           R"({"tamanho":"10"})",
           R"({"tamanho":1.5})",
           R"({"tamanho":1e3})",
           R"({"tamanho":9223372036854775808})",
           R"({"tamanho":-9223372036854775809})",
           R"({"versao":"1.8.0"} {})",
           "{\"notas\":\"\xff\"}",
       })
    EXPECT_FALSE(decodificar(json)) << json;

  // A manifest longer than the limit, cut there as the reader does, never decodes.
  auto a = exemplo();
  // Notes as long as the limit alone make the encoded manifest exceed it.
  a.Notas = std::string(LIMITE_MANIFESTO, 'n');
  auto texto = codificar(a);
  ASSERT_GT(texto.size(), LIMITE_MANIFESTO);
  EXPECT_TRUE(decodificar(texto));
  // The full text decodes, while the text cut at the limit is broken JSON, so a truncated read
  // cannot yield a manifest.
  EXPECT_FALSE(decodificar(std::string_view(texto).substr(0, LIMITE_MANIFESTO)));
}

TEST(Atualizacao, ArquivoValido) {
  // Accepted: names that merely start like device names (console, com10, lpt, nulo), dots before a
  // letter, spaces inside, and non-ASCII letters.
  for (const char* bom : {"varsolin-1.8.0.exe", "Varsolin 1.8.0.exe", "a", "...a", "console.exe", "com10.exe",
                          "lpt.exe", "nulo.exe", "atualização.exe"})
    EXPECT_TRUE(arquivoValido(bom)) << bom;
  // Refused: empty and dot-only names, either separator, drive or stream colons, control
  // characters, a trailing dot or space, and device names in any case, with or without an
  // extension, even with a space before it.
  for (const char* ruim : {"",    ".",           "..",   "a/b",      "a\\b",     "/a",    "\\\\servidor\\a",
                           "C:a", "a.exe:fluxo", "a\tb", "a.exe.",   "a.exe ",   "CON",   "con.exe",
                           "Nul", "aux.txt",     "COM1", "lpt9.exe", "prn .exe", "conin$"})
    EXPECT_FALSE(arquivoValido(ruim)) << ruim;
}

TEST(Atualizacao, SubstituiOferta) {
  auto versao = [](const char* v, const char* notas = "") {
    Atualizacao a = exemplo();
    a.Versao = v;
    a.Notas = notas;
    return a;
  };
  // v180 has notes, so the case with other notes under the same version text differs from the
  // offer only there.
  auto v180 = versao("1.8.0", "primeira");
  auto v190 = versao("1.9.0");
  struct {
    const char* caso;
    const Atualizacao* oferta;
    Atualizacao nova;
    bool substitui;
  } casos[] = {
      {"nada oferecido, 1.8.0", nullptr, v180, true},
      {"nada oferecido, 1.7.1", nullptr, versao("1.7.1"), true},
      {"nada oferecido, 1.7.0", nullptr, versao("1.7.0"), false},
      {"nada oferecido, 1.6.99", nullptr, versao("1.6.99"), false},
      {"1.8.0 oferecida, 1.9.0", &v180, v190, true},
      {"1.8.0 oferecida, 1.8.0 com notas novas", &v180, versao("1.8.0", "outras notas"), false},
      {"1.8.0 oferecida, 1.7.0", &v180, versao("1.7.0"), false},
      {"1.9.0 oferecida, 1.8.0", &v190, v180, true},
      {"1.8.0 oferecida, 01.08.00", &v180, versao("01.08.00"), true},
      {"nada oferecido, forma ruim", nullptr, versao("1.8"), false},
  };
  // With nothing on offer, only versions above the running one are taken (1.7.1 yes, 1.7.0 no);
  // with an offer, a version lower than the offer but still above the running one also replaces
  // it, the same version text with new notes does not, and 01.08.00 replaces 1.8.0 although the
  // numbers are equal.
  for (auto& c : casos) EXPECT_EQ(substituiOferta(c.oferta, c.nova, VERSAO), c.substitui) << c.caso;
}
