#pragma once
// The update manifest ("atualizacao.json"): its members, the message its Ed25519
// signature covers, and the version rules. Pure: no I/O, any thread.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/cripto.h"
#include "base/erro.h"

namespace varsolin::atualizacao {

// Longest manifest body that is read; a longer one is cut there and fails to decode.
inline constexpr std::size_t LIMITE_MANIFESTO = 65'536;

struct Atualizacao {
  std::string Versao;        // "versao": three numbers separated by dots
  std::string Arquivo;       // "arquivo": a bare file name in the update store
  std::int64_t Tamanho = 0;  // "tamanho": bytes
  std::string SHA256;        // "sha256": 64 hexadecimal digits, lower case
  std::string Notas;         // "notas": release notes, may hold line feeds
  std::string Assinatura;    // "assinatura": Ed25519 signature of Mensagem(), base64

  // The six lines the signature covers, joined by line feeds, no final one.
  std::string Mensagem() const;
  // Genuine under the public key (44 base64 characters) and well formed. Errors:
  // "chave publica invalida", "assinatura invalida", "atualizacao mal formada".
  Resultado<> Conferir(std::string_view chavePublica) const;
};

// Fills "assinatura" with the signature of Mensagem() under the private key (seed):
// the release signer's and the tests' side.
Resultado<> assinar(Atualizacao& a, const cripto::Chave& privada);

// Decodes a manifest: members missing or null stay empty, unknown members are ignored,
// a member of the wrong type fails, "tamanho" must be an integer that fits 64 bits.
Resultado<Atualizacao> decodificar(std::string_view json);
// The manifest as the store serves it (members in the table's order, two-space indent).
std::string codificar(const Atualizacao& a);

// Major, minor, patch; none unless the text is exactly three non-negative base-10
// integers (each an optional sign and digits, fitting 64 bits) separated by dots.
std::optional<std::array<std::int64_t, 3>> partes(std::string_view versao);
// True when a is strictly higher than b; false when either is not well formed.
bool Maior(std::string_view a, std::string_view b);

// Whether "arquivo" names a file inside the download folder on every system: not
// empty, not "." or "..", no separator ("/", "\", ":"), no control character, no
// trailing dot or blank (Windows drops them), no Windows device name.
bool arquivoValido(std::string_view arquivo);

// Whether a verified manifest `nova` takes the place of the one on offer: its version
// is above the running one and differs from the offered one. A manifest of the same
// version never replaces the offer, even with other notes.
bool substituiOferta(const Atualizacao* oferta, const Atualizacao& nova, std::string_view rodando);

}  // namespace varsolin::atualizacao
