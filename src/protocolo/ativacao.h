#pragma once
// Enrolment by access code: the code's normal form and the JSON bodies of the
// enrolment request and reply (carried by montarPedidoAtivacao / corpoRespostaAtivacao).
#include <cstdint>
#include <string>
#include <string_view>

#include "base/erro.h"

namespace varsolin::protocolo {

// Capital letters without I, L and O, and the digits 2 to 9.
inline constexpr std::string_view ALFABETO_CODIGO = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";
inline constexpr std::size_t TAM_CODIGO = 8;

// Upper case (simple Unicode mapping) and only the characters of the code alphabet,
// in order. Never fails; no truncation, no padding.
std::string NormalizarCodigo(std::string_view texto);

struct Ativacao {
  std::string Codigo{};  // normalized
  std::string Chave{};   // X25519 public key, standard base64
  std::string Versao{};  // left out when empty
};

struct RespostaAtivacao {
  std::string Erro{};  // when not empty, the message for the player
  std::string Nome{};
  std::uint32_t ID = 0;
  std::string Token{};  // 16 hexadecimal digits
  std::string Endereco{};
  std::string ChaveServidor{};
};

// Compact JSON, members in field order. Texts that are not valid UTF-8 have the bad
// bytes replaced, so encoding never fails.
std::string codificar(const Ativacao& a);
std::string codificar(const RespostaAtivacao& r);

// Absent or null members stay empty, unknown members are ignored; a member of the
// wrong type or anything that is not one JSON object fails. Bad UTF-8 in texts is
// replaced, not refused.
Resultado<Ativacao> lerAtivacao(std::string_view json);
Resultado<RespostaAtivacao> lerRespostaAtivacao(std::string_view json);

}  // namespace varsolin::protocolo
