#pragma once
// The stored account: what makes this PC a known device of the relay service.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/erro.h"
#include "protocolo/rele.h"

namespace varsolin {

struct Conta {
  std::string Codigo;  // access code, normalized
  std::string Nome;
  std::string Email;  // left out of the file when empty
  std::uint32_t ID = 0;
  std::string Endereco;                         // tunnel address (WireGuard interface address)
  std::string ChaveServidor;                    // relay's WireGuard public key, base64 as sent
  std::vector<std::uint8_t> Segredo;            // protected blob of chavePrivada + token
  std::array<std::uint8_t, 32> chavePrivada{};  // X25519, clamped; never stored in clear
  protocolo::Token token{};                     // never stored in clear

  // Protects the secret anew and writes the file whole (0600).
  Resultado<> salvar(const std::filesystem::path& caminho);
};

// The secret in clear: chavePrivada then token.
inline constexpr std::size_t TAM_SEGREDO = 40;

// A missing file stays recognisable through Erro::naoExiste().
Resultado<Conta> carregarConta(const std::filesystem::path& caminho);

// The account file's text: two-space indentation, no final newline.
std::string codificarConta(const Conta& c);
// Decodes the file's members (not the secret); unknown members are ignored.
Resultado<Conta> decodificarConta(std::string_view json);

// The one door to the platform's data protection; refuses an empty input ("vazio").
enum class Dpapi { proteger, desproteger };
Resultado<std::vector<std::uint8_t>> dpapi(std::span<const std::uint8_t> dados, Dpapi modo);

// Start-up's view of the stored account: none when the file is missing (not logged);
// any other failure is logged as "conta: %v" and there is no account either.
std::optional<Conta> contaAoIniciar(const std::filesystem::path& pasta);

}  // namespace varsolin
