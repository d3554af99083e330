#pragma once
// printf-style formatting of the system's own texts. %s, %d and %v all print the
// argument's natural text form: true/false for booleans, [a b c] for lists, the
// text of an error, "<nil>" for an absent one. %% prints a percent sign.
#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/erro.h"

namespace varsolin {

inline std::string paraTexto(std::string_view s) { return std::string(s); }
inline std::string paraTexto(const std::string& s) { return s; }
inline std::string paraTexto(const char* s) { return s ? s : ""; }
inline std::string paraTexto(bool b) { return b ? "true" : "false"; }
template <std::integral T>
requires(!std::same_as<T, bool>) std::string paraTexto(T v) { return std::to_string(v); }
std::string paraTexto(double v);
inline std::string paraTexto(const Erro& e) { return e.texto; }
inline std::string paraTexto(const std::optional<Erro>& e) { return e ? e->texto : "<nil>"; }
template <class T>
std::string paraTexto(const std::vector<T>& v) {
  std::string s = "[";
  for (size_t i = 0; i < v.size(); i++) {
    if (i) s += ' ';
    s += paraTexto(v[i]);
  }
  return s + "]";
}

namespace detalhe {
std::string formatar(std::string_view modelo, const std::string* args, size_t n);
}

template <class... A>
std::string formatar(std::string_view modelo, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return detalhe::formatar(modelo, nullptr, 0);
  } else {
    const std::string textos[] = {paraTexto(args)...};
    return detalhe::formatar(modelo, textos, sizeof...(A));
  }
}

// The text with every byte that is not part of well-formed UTF-8 replaced by U+FFFD,
// so that texts from the network can always be parsed and encoded.
std::string utf8Valido(std::string_view s);

// Lower-case ASCII copy.
std::string minusculas(std::string_view s);

}  // namespace varsolin
