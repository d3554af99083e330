/*
 * Carries calls between the page and the bound functions, and builds the scripts that carry calls
 * and answers. scriptBase installs window.__varsolin once. It numbers each call and keeps its
 * promise until responder settles it. scriptNome defines a page function that forwards to chamar
 * there. receber parses a message and runs chamar, and resposta wraps the result in a responder
 * call whose argument goes through literal.
 */
#include "plataforma/ligacao.h"

namespace varsolin {

namespace {
// A JSON text as a script literal. JSON is a subset of JavaScript except for the line
// and paragraph separators in older engines, so those are escaped too.
std::string literal(const JsonOrdenado& j) {
  std::string s = jsonTexto(j, false);
  std::string r;
  r.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); i++) {
    // Matches the three UTF-8 bytes of U+2028 or U+2029. Near the end, compare sees fewer than
    // three bytes and just fails, so a short tail is copied as it is. The third byte picks the
    // escape, and i skips the other two bytes.
    if (s.compare(i, 3, "\xE2\x80\xA8") == 0 || s.compare(i, 3, "\xE2\x80\xA9") == 0) {
      r += s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      r += s[i];
    }
  }
  return r;
}

std::string resposta(const JsonOrdenado& id, const Resultado<JsonOrdenado>& r) {
  JsonOrdenado j = {{"id", id}, {"ok", r.has_value()}};
  if (r)
    j["valor"] = *r;
  else
    j["erro"] = utf8Valido(r.error().texto);
  return "window.__varsolin.responder(" + literal(j) + ");";
}
}  // namespace

std::string Ligacoes::scriptBase(std::string_view enviar) {
  return R"((function () {
  if (window.__varsolin) return;
  var pendentes = new Map();
  var proximo = 0;
  window.__varsolin = {
    chamar: function (nome, args) {
      return new Promise(function (resolver, rejeitar) {
        var id = ++proximo;
        pendentes.set(id, { resolver: resolver, rejeitar: rejeitar });
        try {
          ()" +
         std::string(enviar) +
         R"()(JSON.stringify({ id: id, nome: nome, args: args }));
        } catch (e) {
          pendentes.delete(id);
          rejeitar(String(e));
        }
      });
    },
    responder: function (r) {
      var p = pendentes.get(r.id);
      if (!p) return;
      pendentes.delete(r.id);
      if (r.ok) p.resolver(r.valor);
      else p.rejeitar(r.erro);
    }
  };
})();
)";
}

std::string Ligacoes::scriptNome(std::string_view nome) {
  auto n = literal(JsonOrdenado(utf8Valido(nome)));
  return "window[" + n + "] = function () { return window.__varsolin.chamar(" + n +
         ", Array.prototype.slice.call(arguments)); };\n";
}

void Ligacoes::vincular(const std::string& nome, FuncaoLigada f) { funcoes[nome] = std::move(f); }

std::string Ligacoes::receber(std::string_view mensagem) const {
  auto m = lerJson<JsonOrdenado>(mensagem);
  // Without an object holding an id, no promise could be settled, so nothing is answered.
  if (!m || !m->is_object() || !m->contains("id")) return "";
  const auto& id = (*m)["id"];
  auto nome = m->value("nome", JsonOrdenado());
  if (!nome.is_string()) return resposta(id, falha("chamada sem nome"));
  // Missing args default to an empty array, which a function with no parameters accepts.
  return resposta(id, chamar(nome.get<std::string>(), m->value("args", JsonOrdenado::array())));
}

Resultado<JsonOrdenado> Ligacoes::chamar(std::string_view nome, const JsonOrdenado& args) const {
  auto f = funcoes.find(nome);
  if (f == funcoes.end()) return falha("funcao desconhecida: " + std::string(nome));
  return f->second(args);
}

}  // namespace varsolin
