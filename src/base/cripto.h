#pragma once
// Cryptographic primitives behind one small OS-neutral header. Base64, hex and key
// clamping are plain code (cripto.cpp); the rest comes from the platform's library
// (plataforma/<os>/cripto.cpp).
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/erro.h"

namespace varsolin::cripto {

using Bytes = std::vector<std::uint8_t>;
using Chave = std::array<std::uint8_t, 32>;

// Standard alphabet with padding. Decoding refuses anything else (no line breaks).
std::string base64(std::span<const std::uint8_t> dados);
std::optional<Bytes> deBase64(std::string_view texto);

// Lower-case digits; decoding takes either case and an even number of digits.
std::string hex(std::span<const std::uint8_t> dados);
std::optional<Bytes> deHex(std::string_view texto);

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> dados);
std::array<std::uint8_t, 16> md5(std::span<const std::uint8_t> dados);

// SHA-256 fed piece by piece, for data that never sits in memory whole.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void acrescentar(std::span<const std::uint8_t> dados);
  // The digest of everything fed so far; the object is spent afterwards.
  std::array<std::uint8_t, 32> fim();

 private:
  void* estado_ = nullptr;  // the library's hashing context
};

// Fills the buffer from the operating system's cryptographic random source.
Resultado<> aleatorio(std::span<std::uint8_t> destino);

// X25519 key clamping (RFC 7748): byte 0 &= 0xF8, byte 31 &= 0x7F then |= 0x40.
void grampearX25519(Chave& chave);
// A new private key: 32 random bytes, clamped.
Resultado<Chave> novaChaveX25519();
// The public key: X25519 of the private key and the base point 9.
Resultado<Chave> chavePublicaX25519(const Chave& privada);

// True only for a valid signature of the message under the 32-byte public key.
bool verificarEd25519(std::span<const std::uint8_t> publica, std::span<const std::uint8_t> mensagem,
                      std::span<const std::uint8_t> assinatura);

// Ed25519 signing (RFC 8032, no pre-hash, no context) for the release tools and tests;
// the program itself only verifies. The private key is the 32-byte seed.
struct ParEd25519 {
  Chave privada;
  Chave publica;
};
Resultado<ParEd25519> novoParEd25519();
Resultado<Chave> chavePublicaEd25519(const Chave& privada);
Resultado<std::array<std::uint8_t, 64>> assinarEd25519(const Chave& privada,
                                                       std::span<const std::uint8_t> mensagem);

// AES-256-GCM with a fresh random 12-byte nonce: nonce | ciphertext | 16-byte tag.
inline constexpr std::size_t TAM_NONCE = 12;
inline constexpr std::size_t TAM_ETIQUETA = 16;
Resultado<Bytes> selarAesGcm(const Chave& chave, std::span<const std::uint8_t> claro,
                             std::span<const std::uint8_t> associado);
// Opens what selarAesGcm made; any changed byte (or another key) fails.
Resultado<Bytes> abrirAesGcm(const Chave& chave, std::span<const std::uint8_t> selado,
                             std::span<const std::uint8_t> associado);

// HKDF-SHA-256 (RFC 5869), 32 bytes of output.
Resultado<Chave> hkdfSha256(std::span<const std::uint8_t> segredo, std::span<const std::uint8_t> sal,
                            std::span<const std::uint8_t> info);

inline std::span<const std::uint8_t> bytesDe(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace varsolin::cripto
