#include "base/texto.h"

#include <cstdio>

namespace varsolin {

std::string paraTexto(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%g", v);
  return b;
}

std::string detalhe::formatar(std::string_view modelo, const std::string* args, size_t n) {
  std::string s;
  s.reserve(modelo.size() + 16 * n);
  size_t usado = 0;
  for (size_t i = 0; i < modelo.size(); i++) {
    char c = modelo[i];
    if (c != '%' || i + 1 == modelo.size()) {
      s += c;
      continue;
    }
    char v = modelo[++i];
    if (v == '%') {
      s += '%';
    } else if (usado < n) {
      s += args[usado++];
    } else {
      s += "%!";
      s += v;
      s += "(MISSING)";
    }
  }
  return s;
}

std::string minusculas(std::string_view s) {
  std::string r(s);
  for (auto& c : r)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return r;
}

}  // namespace varsolin
