#pragma once
// Game detection: whether the game client runs, whether its connections go through the
// tunnel, and which game server it talks to.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/endereco.h"

namespace varsolin {

inline constexpr std::uint32_t TCP_ESTABELECIDA = 5;  // MIB_TCP_STATE_ESTAB

// One row of the connection table, decoded.
struct LinhaTcp {
  std::uint32_t estado = 0;
  std::optional<Ipv4> local;  // absent for an IPv6 address that is not IPv4-mapped
  Ipv4 ipRemoto = 0;          // IPv4 rows only
  std::uint16_t portaRemota = 0;
  std::uint32_t pid = 0;
};

// Rows in the layout of MIB_TCPROW_OWNER_PID / MIB_TCP6ROW_OWNER_PID; none when short.
std::optional<LinhaTcp> lerLinhaTcp4(std::string_view linha);
std::optional<LinhaTcp> lerLinhaTcp6(std::string_view linha);

struct SituacaoTibia {
  std::string estado;  // "fechado", "aberto", "protegido" or "sem_protecao"
  std::optional<Endereco> servidor;
  bool operator==(const SituacaoTibia&) const = default;
};

// The rule over the game's processes and both tables, in table order.
SituacaoTibia avaliarTibia(const std::set<std::uint32_t>& pids, const std::vector<std::string>& linhas4,
                           const std::vector<std::string>& linhas6, Ipv4 ipTunel);

// A game process: the client's executable name ignoring case, and a path that matches
// the game's path pattern.
bool nomeDeJogo(std::string_view nome);
bool caminhoDeJogo(std::string_view caminho);

std::set<std::uint32_t> pidsTibia();
// Reads the processes and, when the game runs, the connection tables.
SituacaoTibia situacaoTibia();

// "a.b.c.d:porta" and nothing else.
std::optional<Endereco> lerServidorTibia(std::string_view conteudo);

// The server kept in "servidor-tibia.txt"; none when missing, unreadable or not an
// address and port.
std::optional<Endereco> lerArquivoServidor(const std::filesystem::path& arquivo);
// Remembers a newly seen server in alvo and rewrites the file; the same server again
// changes nothing. A write failure is ignored: alvo keeps the new server.
void anotarServidor(std::optional<Endereco>& alvo, const std::optional<Endereco>& visto,
                    const std::filesystem::path& arquivo);

}  // namespace varsolin
