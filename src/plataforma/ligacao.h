#pragma once
// The binding contract between the page and the program, shared by every window
// shell; only the transport of texts between them differs. After binding the name N
// the page has a global function N that returns a promise. A call travels as the text
// {"id":…,"nome":N,"args":[…]}; the program decodes the arguments in order, runs the
// function on the window's thread and answers with a script that settles the promise:
// resolved with the result as JSON (null without one), or rejected with the error's
// text. Texts reach the page only inside JSON values, never pasted into script source.
#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "base/erro.h"
#include "base/json.h"
#include "base/texto.h"

namespace varsolin {

// A bound function as the shell sees it: the call's arguments (a JSON array) in, the
// result out.
using FuncaoLigada = std::function<Resultado<JsonOrdenado>(const JsonOrdenado& args)>;

class Ligacoes {
 public:
  // The script the page runs before its own: the calls in flight and how they are
  // settled. `enviar` is a JavaScript expression of the transport that takes one text,
  // the call (e.g. "window.webkit.messageHandlers.varsolin.postMessage").
  static std::string scriptBase(std::string_view enviar);
  // The script that defines the page's global function for a bound name.
  static std::string scriptNome(std::string_view nome);

  void vincular(const std::string& nome, FuncaoLigada f);
  // Runs the call that one message carries; returns the script that settles its
  // promise, or an empty text when the message is not a call at all (no id to answer).
  std::string receber(std::string_view mensagem) const;
  // Runs the function bound to nome; an unknown name is the call's error.
  Resultado<JsonOrdenado> chamar(std::string_view nome, const JsonOrdenado& args) const;

 private:
  std::map<std::string, FuncaoLigada, std::less<>> funcoes;
};

namespace detalhe {
template <class F>
struct Assinatura : Assinatura<decltype(&F::operator())> {};
template <class C, class R, class... A>
struct Assinatura<R (C::*)(A...) const> {
  using Retorno = R;
  using Args = std::tuple<std::decay_t<A>...>;
};
template <class C, class R, class... A>
struct Assinatura<R (C::*)(A...)> : Assinatura<R (C::*)(A...) const> {};
}  // namespace detalhe

// Adapts a plain callable with typed parameters (strings, numbers, booleans, JSON…)
// into a bound function: each argument is decoded from JSON in order, and the result
// (void gives null) is encoded as JSON. Either failure becomes the call's error.
template <class F>
FuncaoLigada funcaoLigada(F f) {
  using S = detalhe::Assinatura<F>;
  using Args = typename S::Args;
  using Retorno = typename S::Retorno;
  return [f = std::move(f)](const JsonOrdenado& args) -> Resultado<JsonOrdenado> {
    constexpr std::size_t n = std::tuple_size_v<Args>;
    if (!args.is_array() || args.size() != n)
      return falha(formatar("esperava %d argumentos, vieram %d", n, args.is_array() ? args.size() : 0));
    Args valores;
    std::size_t i = 0;
    try {
      std::apply([&](auto&... v) { ((v = args.at(i).template get<std::decay_t<decltype(v)>>(), ++i), ...); },
                 valores);
    } catch (const std::exception& e) {
      return falha(formatar("argumento %d: %s", i + 1, e.what()));
    }
    if constexpr (std::is_void_v<Retorno>) {
      std::apply(f, std::move(valores));
      return JsonOrdenado(nullptr);
    } else {
      auto r = std::apply(f, std::move(valores));
      try {
        return JsonOrdenado(std::move(r));
      } catch (const std::exception& e) {
        return falha(formatar("resultado: %s", e.what()));
      }
    }
  };
}

}  // namespace varsolin
