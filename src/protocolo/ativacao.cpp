/*
 * Normalizes enrolment access codes and converts the enrolment request and reply between their
 * structs and compact JSON. Encoding builds an ordered JSON object one member at a time and leaves
 * out empty texts and a zero id. Decoding first turns the text into a single object through
 * objeto, then fills each field through Leitor. Leitor leaves a field at its default when the
 * member is absent or null, and fails when the member has the wrong type.
 */
#include "protocolo/ativacao.h"

#include <limits>

#include "base/json.h"
#include "base/texto.h"

namespace varsolin::protocolo {

std::string NormalizarCodigo(std::string_view t) {
  std::string r;
  for (size_t i = 0; i < t.size(); i++) {
    char c = t[i];
    // Only ASCII lower-case letters are raised; any other byte passes unchanged, so a multi-byte
    // UTF-8 character other than the one below is dropped by the alphabet filter. For example,
    // "ab-1x" gives "ABX".
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    // U+017F (long s) is the one character outside ASCII whose upper case is a letter
    // of the alphabet; the dotless i (U+0131) becomes I, which is not in it.
    if (t.substr(i, 2) == "\xC5\xBF") {
      c = 'S';
      // Steps over the second byte of the pair so it is not read again; "\xC5\xBFx" gives "SX".
      i++;
    }
    // Characters are kept in input order. I, L, O, 0, 1, spaces and punctuation vanish, so an
    // empty or fully filtered input gives an empty string.
    if (ALFABETO_CODIGO.find(c) != std::string_view::npos) r += c;
  }
  return r;
}

namespace {

// Reads one member the way a struct field is filled: absent or null leaves it alone.
class Leitor {
 public:
  explicit Leitor(const Json& j) : j_(j) {}

  Resultado<> texto(const char* chave, std::string& destino) const {
    auto it = j_.find(chave);
    if (it == j_.end() || it->is_null()) return {};
    if (!it->is_string()) return falha(formatar("json: \"%s\" nao e texto", chave));
    destino = it->get<std::string>();
    return {};
  }

  Resultado<> numero(const char* chave, std::uint32_t& destino) const {
    auto it = j_.find(chave);
    if (it == j_.end() || it->is_null()) return {};
    // Only a non-negative JSON integer up to 4294967295 is taken. Negative numbers, fractions and
    // larger values fail rather than being clipped.
    if (!it->is_number_unsigned() || it->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
      return falha(formatar("json: \"%s\" nao e um numero de 32 bits sem sinal", chave));
    destino = std::uint32_t(it->get<std::uint64_t>());
    return {};
  }

 private:
  const Json& j_;
};

// Bad UTF-8 is repaired before parsing. A body that is JSON null becomes an empty object, so it
// decodes to a struct of defaults, while an array, string or number fails.
Resultado<Json> objeto(std::string_view texto) {
  auto j = lerJson(utf8Valido(texto));
  if (!j) return falha(j.error());
  if (!j->is_object() && !j->is_null()) return falha("json: o corpo nao e um objeto");
  if (j->is_null()) *j = Json::object();
  return j;
}

}  // namespace

std::string codificar(const Ativacao& a) {
  // codigo and chave are always written, even when empty; versao only when set.
  JsonOrdenado j{{"codigo", a.Codigo}, {"chave", a.Chave}};
  if (!a.Versao.empty()) j["versao"] = a.Versao;
  return jsonTexto(j, false);
}

std::string codificar(const RespostaAtivacao& r) {
  JsonOrdenado j;
  if (!r.Erro.empty()) j["erro"] = r.Erro;
  if (!r.Nome.empty()) j["nome"] = r.Nome;
  // An id of 0 counts as absent, so it is not written and reads back as 0.
  if (r.ID) j["id"] = r.ID;
  if (!r.Token.empty()) j["token"] = r.Token;
  if (!r.Endereco.empty()) j["endereco"] = r.Endereco;
  if (!r.ChaveServidor.empty()) j["chave_servidor"] = r.ChaveServidor;
  // With every field empty, no member was set and the value is still null; forcing an object makes
  // the output an empty object instead of null.
  if (j.is_null()) j = JsonOrdenado::object();
  return jsonTexto(j, false);
}

Resultado<Ativacao> lerAtivacao(std::string_view texto) {
  auto j = objeto(texto);
  if (!j) return falha(j.error());
  Leitor l(*j);
  Ativacao a;
  // The braced list runs all three reads before the loop checks them. The error returned is that
  // of the earliest failing member in list order.
  for (auto r : {l.texto("codigo", a.Codigo), l.texto("chave", a.Chave), l.texto("versao", a.Versao)})
    if (!r) return falha(r.error());
  return a;
}

Resultado<RespostaAtivacao> lerRespostaAtivacao(std::string_view texto) {
  auto j = objeto(texto);
  if (!j) return falha(j.error());
  Leitor l(*j);
  RespostaAtivacao r;
  for (auto e :
       {l.texto("erro", r.Erro), l.texto("nome", r.Nome), l.numero("id", r.ID), l.texto("token", r.Token),
        l.texto("endereco", r.Endereco), l.texto("chave_servidor", r.ChaveServidor)})
    if (!e) return falha(e.error());
  return r;
}

}  // namespace varsolin::protocolo
