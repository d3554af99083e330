/*
 * Checks game detection as pure logic, with no real processes: avaliarTibia gets a set of game
 * pids and hand-built rows of the IPv4 and IPv6 TCP tables, laid out byte by byte at the offsets
 * it reads. The other tests cover matching the game's process by name and path, reading the
 * "address:port" server file, and anotarServidor, which writes that file only when the server
 * changes.
 */
#include "jogo/jogo.h"

#include <gtest/gtest.h>

#include <span>

#include "apoio/processo.h"
#include "base/arquivos.h"
#include "plataforma/processos.h"

using namespace varsolin;

namespace {

// Local address of the tunnel: a game connection whose local side is this address counts as
// protected.
constexpr Ipv4 TUNEL = 0xAC130001;      // 172.19.0.1
// Used as a state other than TCP_ESTABELECIDA, to show that rows not established are ignored.
constexpr std::uint32_t ESPERANDO = 8;  // MIB_TCP_STATE_CLOSE_WAIT

// Little-endian, as the table stores states and pids: 8 becomes bytes 08 00 00 00.
void poe32(std::string& l, size_t i, std::uint32_t v) {
  for (size_t k = 0; k < 4; k++) l[i + k] = char(v >> (8 * k));
}
// Network order, most significant byte first: 0xAC130001 becomes AC 13 00 01.
void poeIp(std::string& l, size_t i, Ipv4 ip) {
  for (size_t k = 0; k < 4; k++) l[i + k] = char(ip >> (24 - 8 * k));
}
// Big-endian: port 7171 (0x1C03) becomes 1C 03.
void poePorta(std::string& l, size_t i, std::uint16_t p) {
  l[i] = char(p >> 8);
  l[i + 1] = char(p);
}

// IPv4 row: state at 0, local IP at 4, local port at 8 (always 50000), remote IP at 12, remote
// port at 16, pid at 20. The rest stays zero up to TAMANHO_LINHA_TCP4.
std::string linha4(std::uint32_t pid, Ipv4 local, Ipv4 remoto, std::uint16_t porta,
                   std::uint32_t estado = TCP_ESTABELECIDA) {
  std::string l(TAMANHO_LINHA_TCP4, '\0');
  poe32(l, 0, estado);
  poeIp(l, 4, local);
  poePorta(l, 8, 50000);
  poeIp(l, 12, remoto);
  poePorta(l, 16, porta);
  poe32(l, 20, pid);
  return l;
}

// local: an IPv4 address written IPv4-mapped, or a plain IPv6 address when absent.
std::string linha6(std::uint32_t pid, std::optional<Ipv4> local, std::uint16_t porta,
                   std::uint32_t estado = TCP_ESTABELECIDA) {
  // The local address fills bytes 0..15. The mapped form ::ffff:a.b.c.d puts 0xFF in bytes 10 and
  // 11 and the IPv4 address in 12..15; otherwise it is fd00::1. No remote address is set, so IPv6
  // rows never supply a server.
  std::string l(TAMANHO_LINHA_TCP6, '\0');
  if (local) {
    l[10] = l[11] = char(0xFF);
    poeIp(l, 12, *local);
  } else {
    l[0] = char(0xFD);
    l[15] = 1;
  }
  // Remote port at 44, state at 48, pid at 52.
  poePorta(l, 44, porta);
  poe32(l, 48, estado);
  poe32(l, 52, pid);
  return l;
}

constexpr Ipv4 SERVIDOR = 0x0A000005;  // 10.0.0.5
constexpr Ipv4 CASA = 0xC0A80102;      // 192.168.1.2

}  // namespace

// The cases give the ladder. No game pid means fechado. Running with nothing outside web ports 80
// and 443 means aberto. Established rows of the game's pids, all from TUNEL, mean protegido. One
// from another address means sem_protecao, even on port 9000. The server comes only from ports
// 7171 to 7173, and the last such row wins.
TEST(Jogo, SituacaoPelasConexoes) {
  struct Caso {
    const char* nome;
    std::set<std::uint32_t> pids;
    std::vector<std::string> v4, v6;
    SituacaoTibia esperado;
  } casos[] = {
      {"no game process", {}, {linha4(7, CASA, SERVIDOR, 7171)}, {}, {"fechado", std::nullopt}},
      {"running, no connection", {7}, {}, {}, {"aberto", std::nullopt}},
      {"only web traffic",
       {7},
       {linha4(7, CASA, SERVIDOR, 443), linha4(7, CASA, SERVIDOR, 80)},
       {},
       {"aberto", {}}},
      {"through the tunnel",
       {7},
       {linha4(7, TUNEL, SERVIDOR, 7171), linha4(7, CASA, SERVIDOR, 443)},
       {},
       {"protegido", Endereco{SERVIDOR, 7171}}},
      {"one outside is enough",
       {7},
       {linha4(7, TUNEL, SERVIDOR, 7171), linha4(7, CASA, SERVIDOR, 9000)},
       {},
       {"sem_protecao", Endereco{SERVIDOR, 7171}}},
      {"the later game port wins",
       {7, 8},
       {linha4(7, CASA, SERVIDOR, 7171), linha4(8, CASA, SERVIDOR + 1, 7172)},
       {},
       {"sem_protecao", Endereco{SERVIDOR + 1, 7172}}},
      {"7173 is a game port, 7174 is not",
       {7},
       {linha4(7, TUNEL, SERVIDOR, 7173), linha4(7, TUNEL, SERVIDOR + 1, 7174)},
       {},
       {"protegido", Endereco{SERVIDOR, 7173}}},
      {"not established: ignored for the state and the server",
       {7},
       {linha4(7, CASA, SERVIDOR, 7171, ESPERANDO), linha4(7, TUNEL, SERVIDOR + 2, 7172)},
       {},
       {"protegido", Endereco{SERVIDOR + 2, 7172}}},
      {"other processes do not count",
       {7},
       {linha4(9, CASA, SERVIDOR, 7171), linha4(0, CASA, SERVIDOR, 7171)},
       {},
       {"aberto", std::nullopt}},
      {"IPv6 through the tunnel, mapped", {7}, {}, {linha6(7, TUNEL, 7171)}, {"protegido", std::nullopt}},
      {"IPv6 outside",
       {7},
       {linha4(7, TUNEL, SERVIDOR, 7171)},
       {linha6(7, std::nullopt, 7171)},
       {"sem_protecao", Endereco{SERVIDOR, 7171}}},
      {"IPv6 web and closing rows",
       {7},
       {},
       {linha6(7, std::nullopt, 443), linha6(7, std::nullopt, 7171, ESPERANDO)},
       {"aberto", std::nullopt}},
      {"short rows are skipped",
       {7},
       {std::string(23, '\0')},
       {std::string(55, '\0')},
       {"aberto", std::nullopt}},
  };
  // The 23-byte and 55-byte rows end one byte short of the pid field, so they must be skipped
  // rather than read past.
  for (auto& c : casos) EXPECT_EQ(avaliarTibia(c.pids, c.v4, c.v6, TUNEL), c.esperado) << c.nome;
}

// Name and path are checked together, in either case of letters: the name must be the executable's
// exactly, and the path must end in it under a Tibia folder.
TEST(Jogo, ProcessoDoJogo) {
  struct Caso {
    const char* nome;
    const char* caminho;
    bool jogo;
  };
  static const Caso noWindows[] = {{"Client.EXE", R"(C:\Jogos\Tibia\client.exe)", true},
                                   {"client.exe", R"(C:\Outro\client.exe)", false},
                                   {"client.exe", R"(C:\tibia\bin\CLIENT.EXE)", true},
                                   {"client.exe", R"(C:\Tibia\client.exe.bak)", false},
                                   {"tibia.exe", R"(C:\Tibia\tibia.exe)", false}};
  static const Caso naLinux[] = {{"client", "/home/ana/Tibia/bin/client", true},
                                 {"Client", "/opt/TIBIA/client", true},
                                 {"client", "/home/ana/Outro/client", false},
                                 {"client", "/home/ana/Tibia/client2", false},
                                 {"tibia", "/home/ana/Tibia/tibia", false}};
  // The table is chosen by the platform's executable name, so only one set runs on each build.
  std::span<const Caso> casos =
      NOME_PROCESSO_JOGO == "client.exe" ? std::span(noWindows) : std::span(naLinux);
  for (auto& c : casos)
    EXPECT_EQ(nomeDeJogo(c.nome) && caminhoDeJogo(c.caminho), c.jogo) << c.nome << " " << c.caminho;
}

// Only the exact form "a.b.c.d:port" is read. A trailing newline, a missing port, an IPv6 address,
// empty text or a port above 65535 all give nullopt.
TEST(Jogo, ArquivoDoServidor) {
  struct Caso {
    const char* texto;
    std::optional<Endereco> servidor;
  } casos[] = {
      {"10.0.0.5:7171", Endereco{SERVIDOR, 7171}},
      {"10.0.0.5:7171\n", std::nullopt},
      {"10.0.0.5", std::nullopt},
      {"[2001:db8::1]:7171", std::nullopt},
      {"", std::nullopt},
      {"10.0.0.5:70000", std::nullopt},
  };
  for (auto& c : casos) EXPECT_EQ(lerServidorTibia(c.texto), c.servidor) << c.texto;
}

// alvo remembers the last server. Deleting the file and passing the same server shows no rewrite
// happens, and a nullopt address changes nothing.
TEST(Jogo, AnotarServidorSoQuandoMuda) {
  teste::PastaTemporaria t;
  fs::path arquivo = fs::path(t.caminho()) / "servidor-tibia.txt";
  std::optional<Endereco> alvo;
  anotarServidor(alvo, std::nullopt, arquivo);
  EXPECT_FALSE(fs::exists(arquivo)) << "no address, no change";
  anotarServidor(alvo, Endereco{SERVIDOR, 7171}, arquivo);
  EXPECT_EQ(lerArquivo(arquivo).value_or(""), "10.0.0.5:7171");
  EXPECT_EQ(lerArquivoServidor(arquivo), alvo);
  ASSERT_TRUE(apagarArquivo(arquivo));
  anotarServidor(alvo, Endereco{SERVIDOR, 7171}, arquivo);
  EXPECT_FALSE(fs::exists(arquivo)) << "the same server is not written again";
  anotarServidor(alvo, Endereco{SERVIDOR, 7172}, arquivo);
  EXPECT_EQ(lerArquivo(arquivo).value_or(""), "10.0.0.5:7172") << "a new port is written at once";
  // A file that cannot be written leaves the server in memory.
  anotarServidor(alvo, Endereco{CASA, 7171}, fs::path(t.caminho()) / "nao" / "existe.txt");
  // The write into a missing folder fails, yet alvo still moves to the new server.
  EXPECT_EQ(alvo, (Endereco{CASA, 7171}));
  // A missing file reads as no server.
  EXPECT_EQ(lerArquivoServidor(fs::path(t.caminho()) / "nao-existe.txt"), std::nullopt);
}
