#pragma once
// JSON through nlohmann::json. Texts from the network may hold invalid UTF-8, so
// every dump replaces bad bytes instead of throwing.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/erro.h"

namespace varsolin {

using Json = nlohmann::json;                  // members in byte order
using JsonOrdenado = nlohmann::ordered_json;  // members in insertion order

// Two-space indentation when recuado, compact otherwise; never a final newline.
template <class J>
std::string jsonTexto(const J& j, bool recuado) {
  return j.dump(recuado ? 2 : -1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

template <class J = Json>
Resultado<J> lerJson(std::string_view texto) {
  try {
    return J::parse(texto);
  } catch (const std::exception& e) {
    return falha(e.what());
  }
}

}  // namespace varsolin
