/*
 * Builds the relay's outgoing UDP datagrams (client header, ping, measurement request, enrolment
 * request) and reads incoming ones (classification, pong, measurement reply, enrolment reply).
 * lerPong and lerRespostaMedida read fixed offsets, so they depend on classificarDatagrama having
 * checked the length first.
 */
#include "protocolo/rele.h"

#include <cstring>

namespace varsolin::protocolo {

void escreverCabecalho(std::uint8_t* d, Tipo tipo, std::uint32_t id, const Token& token) {
  d[0] = MAGICO[0];
  d[1] = MAGICO[1];
  d[2] = std::uint8_t(tipo);
  d[3] = 0;
  escreverU32(d + 4, id);
  // The token's 8 bytes fill offsets 8 to 15, ending exactly at CABECALHO (16).
  std::memcpy(d + 8, token.data(), token.size());
}

std::array<std::uint8_t, TAM_PING> montarPing(std::uint32_t id, const Token& token) {
  std::array<std::uint8_t, TAM_PING> p{};
  escreverCabecalho(p.data(), Tipo::ping, id, token);
  // The version text takes offsets 20 to 24, after the sequence slot at 16 to 19; the total is
  // TAM_PING, 25.
  std::memcpy(p.data() + 20, VERSAO_PING.data(), VERSAO_PING.size());
  return p;
}

std::array<std::uint8_t, TAM_MEDIDA> montarMedida(std::uint32_t id, const Token& token, Endereco jogo,
                                                  std::uint32_t seq) {
  std::array<std::uint8_t, TAM_MEDIDA> m{};
  escreverCabecalho(m.data(), Tipo::medida, id, token);
  // Layout: header 0 to 15, game IPv4 at 16 to 19, port at 20 to 21, seq at 22 to 25. Port 7171 is
  // written as 0x1C, 0x03.
  escreverU32(m.data() + 16, jogo.ip);
  m[20] = std::uint8_t(jogo.porta >> 8);
  m[21] = std::uint8_t(jogo.porta);
  escreverU32(m.data() + 22, seq);
  return m;
}

std::vector<std::uint8_t> montarPedidoAtivacao(std::string_view corpo) {
  // The vector is zero-filled, so byte 3 is 0; an empty body gives a 4-byte datagram.
  std::vector<std::uint8_t> d(4 + corpo.size());
  d[0] = MAGICO[0];
  d[1] = MAGICO[1];
  d[2] = std::uint8_t(Tipo::ativacao);
  if (!corpo.empty()) std::memcpy(d.data() + 4, corpo.data(), corpo.size());
  return d;
}

namespace {
bool controle(std::span<const std::uint8_t> d) {
  return d.size() >= 4 && d[0] == MAGICO[0] && d[1] == MAGICO[1];
}
}  // namespace

std::optional<std::string_view> corpoRespostaAtivacao(std::span<const std::uint8_t> d) {
  if (!controle(d) || d[2] != std::uint8_t(Tipo::respostaAtivacao)) return std::nullopt;
  // The body is a view into d and is valid only while d's buffer lives; a 4-byte reply gives an
  // empty view.
  return std::string_view(reinterpret_cast<const char*>(d.data()) + 4, d.size() - 4);
}

Classificacao classificarDatagrama(std::span<const std::uint8_t> d, Endereco origem,
                                   std::span<const Endereco> servidores) {
  int s = -1;
  for (std::size_t i = 0; i < servidores.size(); i++)
    if (servidores[i] == origem) {
      s = int(i);
      break;
    }
  // The source is checked before the contents, so anything from an address outside the list is
  // ignored. s is the first matching index.
  if (s < 0 || d.empty()) return {};
  // WireGuard messages are recognized by their first byte alone; MAGICO[0] is 0x51, outside 1 to
  // 4, so the two never overlap.
  if (d[0] >= 1 && d[0] <= 4) return {Classe::wireguard, s};
  if (!controle(d)) return {};
  // These minimum sizes cover the readers' offsets: lerPong reads 16 to 19 and lerRespostaMedida
  // reads 4 to 9.
  if (d[2] == std::uint8_t(Tipo::pong) && d.size() >= 20) return {Classe::pong, s};
  if (d[2] == std::uint8_t(Tipo::respostaMedida) && d.size() >= 10) return {Classe::respostaMedida, s};
  return {};
}

Pong lerPong(std::span<const std::uint8_t> d) {
  Pong p{lerU32(d.data() + 16)};
  // Byte 20 is optional. When it is absent or 2, there is no report; 1 reports the IP held, and
  // any other value reports it not held.
  if (d.size() > 20 && d[20] != 2) {
    p.informa = true;
    p.comIP = d[20] == 1;
  }
  return p;
}

RespostaMedida lerRespostaMedida(std::span<const std::uint8_t> d) {
  return {lerU32(d.data() + 4), lerU16(d.data() + 8)};
}

}  // namespace varsolin::protocolo
