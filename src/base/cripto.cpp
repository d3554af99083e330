/*
 * Implements the plain-code half of cripto.h: base64 and hex encoding and their strict decoders,
 * which use two local lookup helpers, plus X25519 clamping and key creation. Both decoders return
 * nullopt at the first character they do not accept instead of skipping it. Key creation draws
 * bytes through aleatorio and, for Ed25519, derives the public half through chavePublicaEd25519.
 */
#include "base/cripto.h"

namespace varsolin::cripto {

namespace {
constexpr char ALFABETO[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char DIGITOS[] = "0123456789abcdef";

// Reverse of ALFABETO. It returns -1 for anything else, including '=', which deBase64 handles on
// its own.
int valorBase64(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

int valorHex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string base64(std::span<const std::uint8_t> d) {
  std::string s;
  s.reserve((d.size() + 2) / 3 * 4);
  size_t i = 0;
  // Each full group of 3 bytes becomes 4 characters, taking 6 bits at a time from the top: 0x4D
  // 0x61 0x6E gives v = 0x4D616E and "TWFu".
  for (; i + 3 <= d.size(); i += 3) {
    std::uint32_t v = std::uint32_t(d[i]) << 16 | std::uint32_t(d[i + 1]) << 8 | d[i + 2];
    for (int k = 18; k >= 0; k -= 6) s += ALFABETO[v >> k & 63];
  }
  // One leftover byte gives two characters plus "==", and two leftover bytes give three characters
  // plus "=". For example, {0x4D} becomes "TQ==".
  if (size_t resto = d.size() - i) {
    std::uint32_t v = std::uint32_t(d[i]) << 16 | (resto == 2 ? std::uint32_t(d[i + 1]) << 8 : 0);
    s += ALFABETO[v >> 18 & 63];
    s += ALFABETO[v >> 12 & 63];
    s += resto == 2 ? ALFABETO[v >> 6 & 63] : '=';
    s += '=';
  }
  return s;
}

std::optional<Bytes> deBase64(std::string_view t) {
  if (t.size() % 4 != 0) return std::nullopt;
  Bytes r;
  r.reserve(t.size() / 4 * 3);
  for (size_t i = 0; i < t.size(); i += 4) {
    bool ultimo = i + 4 == t.size();
    int preenchido = 0;
    std::uint32_t v = 0;
    for (size_t k = 0; k < 4; k++) {
      char c = t[i + k];
      int x = valorBase64(c);
      // Padding only at the very end, and only in the last two places.
      if (c == '=' && ultimo && k >= 2 && (k == 3 || t[i + 3] == '=')) {
        preenchido++;
        x = 0;
      } else if (x < 0 || preenchido) {
        return std::nullopt;
      }
      v = v << 6 | std::uint32_t(x);
    }
    // Padded positions added zero bits. With two '=' only the first byte is real, and with one '='
    // the first two are.
    r.push_back(std::uint8_t(v >> 16));
    if (preenchido < 2) r.push_back(std::uint8_t(v >> 8));
    if (preenchido < 1) r.push_back(std::uint8_t(v));
  }
  return r;
}

std::string hex(std::span<const std::uint8_t> d) {
  std::string s;
  s.reserve(d.size() * 2);
  for (auto b : d) {
    s += DIGITOS[b >> 4];
    s += DIGITOS[b & 15];
  }
  return s;
}

std::optional<Bytes> deHex(std::string_view t) {
  if (t.size() % 2 != 0) return std::nullopt;
  Bytes r(t.size() / 2);
  for (size_t i = 0; i < r.size(); i++) {
    // The input length is even, so both digits exist. Either case is accepted, so "AB" and "ab"
    // both give 0xAB.
    int a = valorHex(t[2 * i]), b = valorHex(t[2 * i + 1]);
    if (a < 0 || b < 0) return std::nullopt;
    r[i] = std::uint8_t(a << 4 | b);
  }
  return r;
}

void grampearX25519(Chave& c) {
  c[0] &= 0xF8;
  c[31] &= 0x7F;
  c[31] |= 0x40;
}

Resultado<Chave> novaChaveX25519() {
  Chave c;
  // A failure from the random source is passed on unchanged.
  if (auto r = aleatorio(c); !r) return falha(r.error());
  grampearX25519(c);
  return c;
}

Resultado<ParEd25519> novoParEd25519() {
  ParEd25519 par;
  // The private key is the random 32-byte seed itself, and the public key is derived from it.
  if (auto r = aleatorio(par.privada); !r) return falha(r.error());
  auto pub = chavePublicaEd25519(par.privada);
  if (!pub) return falha(pub.error());
  par.publica = *pub;
  return par;
}

}  // namespace varsolin::cripto
