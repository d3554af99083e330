/*
 * Decodes rows of the system's TCP tables, finds the game's processes by executable name and path
 * pattern, and rates their established connections. situacaoTibia chains pidsTibia, both table
 * reads and avaliarTibia, which takes everything as parameters so the rule runs over any rows.
 * anotarServidor keeps the server seen in a file, written only on change.
 */
#include "jogo/jogo.h"

#include <cstring>
#include <regex>

#include "base/arquivos.h"
#include "base/texto.h"
#include "motor/motor.h"
#include "plataforma/jogo.h"
#include "plataforma/processos.h"

namespace varsolin {

namespace {

// Little-endian: bytes 05 00 00 00 give 5; callers check the row length first.
std::uint32_t le32(std::string_view b, size_t i) {
  std::uint32_t v = 0;
  for (size_t k = 0; k < 4; k++) v |= std::uint32_t(std::uint8_t(b[i + k])) << (8 * k);
  return v;
}

// Addresses and ports sit in the rows in network order.
Ipv4 be32(std::string_view b, size_t i) {
  Ipv4 v = 0;
  for (size_t k = 0; k < 4; k++) v = v << 8 | std::uint8_t(b[i + k]);
  return v;
}

std::uint16_t porta(std::string_view b, size_t i) {
  return std::uint16_t(std::uint8_t(b[i]) << 8 | std::uint8_t(b[i + 1]));
}

std::optional<Ipv4> desmapear(std::string_view b, size_t i) {
  for (size_t k = 0; k < 10; k++)
    if (b[i + k] != 0) return std::nullopt;
  if (std::uint8_t(b[i + 10]) != 0xFF || std::uint8_t(b[i + 11]) != 0xFF) return std::nullopt;
  return be32(b, i + 12);
}

bool web(std::uint16_t p) { return p == 80 || p == 443; }

// std::regex has no inline flags: a leading "(?i)" becomes icase.
std::regex compilar(std::string_view padrao) {
  auto flags = std::regex::ECMAScript;
  // "(?i)abc" compiles "abc" ignoring case; the prefix counts only at the very start.
  if (padrao.starts_with("(?i)")) {
    padrao.remove_prefix(4);
    flags |= std::regex::icase;
  }
  return std::regex(padrao.begin(), padrao.end(), flags);
}

// A connection from the engine's own virtual adapter is tunnelled.
const Ipv4 IP_TUNEL = lerIp(ENDERECO_ADAPTADOR).value_or(0);

}  // namespace

std::optional<LinhaTcp> lerLinhaTcp4(std::string_view l) {
  if (l.size() < TAMANHO_LINHA_TCP4) return std::nullopt;
  // Offsets of MIB_TCPROW_OWNER_PID: state 0, local address 4, remote address 12, remote port 16,
  // PID 20.
  return LinhaTcp{le32(l, 0), be32(l, 4), be32(l, 12), porta(l, 16), le32(l, 20)};
}

std::optional<LinhaTcp> lerLinhaTcp6(std::string_view l) {
  if (l.size() < TAMANHO_LINHA_TCP6) return std::nullopt;
  // IPv6 rows: local address at 0, remote port 44, state 48, PID 52; the remote address stays 0.
  return LinhaTcp{le32(l, 48), desmapear(l, 0), 0, porta(l, 44), le32(l, 52)};
}

SituacaoTibia avaliarTibia(const std::set<std::uint32_t>& pids, const std::vector<std::string>& linhas4,
                           const std::vector<std::string>& linhas6, Ipv4 ipTunel) {
  if (pids.empty()) return {"fechado", std::nullopt};
  SituacaoTibia s{"aberto", std::nullopt};
  bool tunel = false, fora = false;
  // A non-web connection marks tunnel only when its local address equals ipTunel; an absent IPv6
  // local address compares unequal and counts as outside.
  auto contar = [&](const LinhaTcp& c) {
    if (web(c.portaRemota)) return;
    (c.local == ipTunel ? tunel : fora) = true;
  };
  auto doJogo = [&](const std::optional<LinhaTcp>& c) {
    return c && c->estado == TCP_ESTABELECIDA && pids.contains(c->pid);
  };
  for (const auto& l : linhas4) {
    auto c = lerLinhaTcp4(l);
    if (!doJogo(c)) continue;
    // Only IPv4 rows give the server; a later matching row overwrites an earlier one.
    if (c->portaRemota >= 7171 && c->portaRemota <= 7173) s.servidor = Endereco{c->ipRemoto, c->portaRemota};
    contar(*c);
  }
  for (const auto& l : linhas6) {
    auto c = lerLinhaTcp6(l);
    if (doJogo(c)) contar(*c);
  }
  // One unprotected connection outweighs any tunnelled ones; with neither, the state stays aberto.
  if (fora)
    s.estado = "sem_protecao";
  else if (tunel)
    s.estado = "protegido";
  return s;
}

bool nomeDeJogo(std::string_view nome) { return minusculas(nome) == minusculas(NOME_PROCESSO_JOGO); }

bool caminhoDeJogo(std::string_view caminho) {
  static const std::regex padrao = compilar(PADRAO_CAMINHO_JOGO);
  return std::regex_search(caminho.begin(), caminho.end(), padrao);
}

std::set<std::uint32_t> pidsTibia() {
  std::set<std::uint32_t> r;
  for (const auto& p : listarProcessos()) {
    // The name test runs first so paths are looked up only for candidates.
    if (!nomeDeJogo(p.nome)) continue;
    auto caminho = caminhoProcesso(p.pid);
    if (!caminho.empty() && caminhoDeJogo(caminho)) r.insert(p.pid);
  }
  return r;
}

SituacaoTibia situacaoTibia() {
  auto pids = pidsTibia();
  if (pids.empty()) return {"fechado", std::nullopt};
  return avaliarTibia(pids, tabelaTCP(Familia::ipv4, TAMANHO_LINHA_TCP4, pids),
                      tabelaTCP(Familia::ipv6, TAMANHO_LINHA_TCP6, pids), IP_TUNEL);
}

std::optional<Endereco> lerServidorTibia(std::string_view conteudo) { return lerEndereco(conteudo); }

std::optional<Endereco> lerArquivoServidor(const std::filesystem::path& arquivo) {
  auto texto = lerArquivo(arquivo);
  if (!texto) return std::nullopt;
  return lerServidorTibia(*texto);
}

void anotarServidor(std::optional<Endereco>& alvo, const std::optional<Endereco>& visto,
                    const std::filesystem::path& arquivo) {
  // alvo changes before the write, so a failed write still leaves it remembered.
  if (!visto || visto == alvo) return;
  alvo = visto;
  (void)escreverArquivo(arquivo, paraTexto(*visto));
}

}  // namespace varsolin
