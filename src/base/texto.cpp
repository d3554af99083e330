/*
 * Holds the non-template back ends of texto.h. detalhe::formatar splices arguments that the
 * template has already turned into text into the model in order. utf8Valido walks the input with
 * tamanhoUtf8, one sequence at a time.
 */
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
    // A '%' at the very end of the model has no verb and is copied as is.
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

namespace {
// Length of the well-formed UTF-8 sequence at the start of s, or 0 (RFC 3629: no
// overlong forms, no surrogates, nothing above U+10FFFF).
size_t tamanhoUtf8(std::string_view s) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  if (c < 0x80) return 1;
  size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  if (n == 0 || s.size() < n) return 0;
  // Narrowing the second byte's range rules out overlong forms after E0 and F0, surrogates after
  // ED, and code points above U+10FFFF after F4.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c == 0xE0) lo = 0xA0;
  if (c == 0xED) hi = 0x9F;
  if (c == 0xF0) lo = 0x90;
  if (c == 0xF4) hi = 0x8F;
  if (b(1) < lo || b(1) > hi) return 0;
  for (size_t i = 2; i < n; i++)
    if (b(i) < 0x80 || b(i) > 0xBF) return 0;
  return n;
}
}  // namespace

std::string utf8Valido(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  while (!s.empty()) {
    size_t n = tamanhoUtf8(s);
    // Each bad byte is replaced separately and the scan resumes at the next byte. For example, a
    // truncated "E2 82" at the end becomes two U+FFFD.
    if (n == 0) {
      r += "\xEF\xBF\xBD";
      n = 1;
    } else {
      r.append(s.substr(0, n));
    }
    s.remove_prefix(n);
  }
  return r;
}

std::string minusculas(std::string_view s) {
  std::string r(s);
  for (auto& c : r)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return r;
}

}  // namespace varsolin
