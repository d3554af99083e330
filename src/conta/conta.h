#pragma once
// The stored account: what makes this PC a known device of the relay service.
#include <array>
#include <cstdint>
#include <filesystem>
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

// A missing file stays recognisable through Erro::naoExiste().
Resultado<Conta> carregarConta(const std::filesystem::path& caminho);

}  // namespace varsolin
