#pragma once
// The relay wire format over UDP. Integers are big-endian; the token travels as its
// 8 raw bytes. Kept free of the error types so the fuzzer can build it alone.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/endereco.h"

namespace varsolin::protocolo {

inline constexpr std::uint8_t MAGICO[2] = {0x51, 0x44};  // "QD"
inline constexpr std::size_t CABECALHO = 16;
inline constexpr std::size_t MAX_DATAGRAMA = 2048;
inline constexpr std::size_t MAX_CARGA = MAX_DATAGRAMA - CABECALHO;  // 2032
inline constexpr std::string_view VERSAO_PING = "1.7.0";
inline constexpr std::size_t TAM_PING = CABECALHO + 4 + VERSAO_PING.size();  // 25
inline constexpr std::size_t TAM_MEDIDA = 26;
inline constexpr std::uint16_t PORTA_RELE = 59506;

enum class Tipo : std::uint8_t {
  dados = 1,
  ping = 2,
  pong = 3,
  ativacao = 4,
  respostaAtivacao = 5,
  medida = 9,
  respostaMedida = 10,
};

using Token = std::array<std::uint8_t, 8>;

inline void escreverU32(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v >> 24);
  p[1] = std::uint8_t(v >> 16);
  p[2] = std::uint8_t(v >> 8);
  p[3] = std::uint8_t(v);
}
inline std::uint32_t lerU32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
inline std::uint16_t lerU16(const std::uint8_t* p) { return std::uint16_t(p[0] << 8 | p[1]); }

// Client header: magic, type, reserved 0, device id, token.
void escreverCabecalho(std::uint8_t* destino, Tipo tipo, std::uint32_t id, const Token& token);

// Ping with its sequence number at offset 16 left at 0; write it with escreverU32.
std::array<std::uint8_t, TAM_PING> montarPing(std::uint32_t id, const Token& token);
inline constexpr std::size_t POS_SEQ_PING = 16;

std::array<std::uint8_t, TAM_MEDIDA> montarMedida(std::uint32_t id, const Token& token, Endereco jogo,
                                                  std::uint32_t seq);

// Enrolment request: magic, 4, 0, then the JSON body.
std::vector<std::uint8_t> montarPedidoAtivacao(std::string_view corpo);
// Body of an enrolment reply (magic, type 5, any byte 3), or nothing.
std::optional<std::string_view> corpoRespostaAtivacao(std::span<const std::uint8_t> d);

enum class Classe { ignorar, wireguard, pong, respostaMedida };

struct Classificacao {
  Classe classe = Classe::ignorar;
  int servidor = -1;  // index into the relay list when not ignored
};

// What a datagram received on a link socket is, in the fixed order of checks:
// source among the servers, not empty, WireGuard (first byte 1-4), magic and type.
Classificacao classificarDatagrama(std::span<const std::uint8_t> d, Endereco origem,
                                   std::span<const Endereco> servidores);

struct Pong {
  std::uint32_t seq = 0;
  bool informa = false;  // the pong carries a game-IP report
  bool comIP = false;    // the report says this relay holds the game's IP
};
// Reads a datagram already classified as a pong (at least 20 bytes).
Pong lerPong(std::span<const std::uint8_t> d);

struct RespostaMedida {
  std::uint32_t seq = 0;
  std::uint16_t resultado = 0;  // milliseconds, 0xFFFF when the relay could not connect
};
// Reads a datagram already classified as a measurement reply (at least 10 bytes).
RespostaMedida lerRespostaMedida(std::span<const std::uint8_t> d);

// Key of a WireGuard transport message (bytes 4-15), for duplicate suppression.
inline constexpr std::size_t TAM_CHAVE = 12;
inline bool ehTransporte(std::span<const std::uint8_t> d) { return d.size() >= 16 && d[0] == 4; }

}  // namespace varsolin::protocolo
