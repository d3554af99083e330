// Processes and TCP connections from /proc. The table rows are produced in Windows'
// MIB layout so that one decoder serves both systems.
#include "plataforma/processos.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace varsolin {

const std::string_view NOME_PROCESSO_JOGO = "client";

namespace {

// Lists the entries of a directory whose whole name is a decimal number that fits in 32 bits, such
// as pids in /proc or descriptors in /proc/<pid>/fd; an unreadable directory gives an empty list.
std::vector<std::uint32_t> numeros(const std::string& pasta) {
  std::vector<std::uint32_t> r;
  DIR* d = ::opendir(pasta.c_str());
  if (!d) return r;
  while (dirent* e = ::readdir(d)) {
    std::uint32_t n = 0;
    auto fim = e->d_name + std::strlen(e->d_name);
    // Names like "self" or "12a" fail, because the parse must succeed and end exactly at the
    // name's end; a number past 32 bits also fails.
    auto [p, ec] = std::from_chars(e->d_name, fim, n);
    if (ec == std::errc{} && p == fim) r.push_back(n);
  }
  ::closedir(d);
  return r;
}

std::string lerLink(const std::string& caminho) {
  std::string b(4096, '\0');
  // An error or an empty target gives "".
  ssize_t n = ::readlink(caminho.c_str(), b.data(), b.size());
  if (n <= 0) return {};
  b.resize(size_t(n));
  return b;
}

// Socket inodes of the given processes.
std::map<std::uint64_t, std::uint32_t> socketsDe(const std::set<std::uint32_t>& pids) {
  // Maps socket inode to pid; when several given processes hold one socket, the highest pid wins,
  // since the set is walked in ascending order.
  std::map<std::uint64_t, std::uint32_t> r;
  for (auto pid : pids) {
    std::string pasta = "/proc/" + std::to_string(pid) + "/fd";
    for (auto fd : numeros(pasta)) {
      std::string alvo = lerLink(pasta + "/" + std::to_string(fd));
      std::uint64_t inode = 0;
      // From "socket:[4711]" the digits after the 8-character prefix give 4711; the parse stops at
      // "]".
      if (alvo.starts_with("socket:[") &&
          std::from_chars(alvo.data() + 8, alvo.data() + alvo.size(), inode).ec == std::errc{})
        r[inode] = pid;
    }
  }
  return r;
}

// Linux TCP states (include/net/tcp_states.h) to MIB_TCP_STATE values.
std::uint32_t estadoMib(unsigned linux) {
  // Any state past the table gives 0.
  static constexpr std::uint32_t tabela[] = {0, 5, 3, 4, 6, 7, 11, 1, 8, 10, 2, 9};
  return linux < std::size(tabela) ? tabela[linux] : 0;
}

// True only when all of s is hexadecimal and fits in 64 bits; an empty string fails.
bool hex(std::string_view s, std::uint64_t& v) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  return ec == std::errc{} && p == s.data() + s.size();
}

// "0100007F:1C23": the kernel prints each 32-bit word of the address as a number in
// host order, so copying the numbers back gives the address bytes in network order.
bool endereco(std::string_view s, std::uint8_t* ip, size_t bytes, std::uint8_t* portaRede) {
  auto dois = s.find(':');
  // The colon must follow exactly 8 hex digits for IPv4 or 32 for IPv6, so an address of the other
  // family is refused.
  if (dois != bytes * 2) return false;
  for (size_t i = 0; i < bytes; i += 4) {
    std::uint64_t w = 0;
    // The word at byte i is the 8 digits at i*2: on a little-endian host, "0100007F" parses to
    // 0x0100007F and is stored as 7F 00 00 01.
    if (!hex(s.substr(i * 2, 8), w)) return false;
    auto w32 = std::uint32_t(w);
    std::memcpy(ip + i, &w32, 4);
  }
  std::uint64_t p = 0;
  // The port is plain hex, so "1C23" is 7203 and is stored as 1C 23; values above 0xFFFF are
  // refused.
  if (!hex(s.substr(dois + 1), p) || p > 0xFFFF) return false;
  portaRede[0] = std::uint8_t(p >> 8);
  portaRede[1] = std::uint8_t(p);
  return true;
}

void poe32(std::string& linha, size_t i, std::uint32_t v) {
  // Stores v little-endian at offset i whatever the host's order: 5 becomes 05 00 00 00.
  for (size_t k = 0; k < 4; k++) linha[i + k] = char(v >> (8 * k));
}

// Appends one row per line that parses and skips malformed lines; a file that cannot be opened
// adds nothing.
void lerTabela(const std::string& caminho, Familia familia,
               const std::map<std::uint64_t, std::uint32_t>& donos, std::vector<std::string>& linhas) {
  std::ifstream f(caminho);
  std::string texto;
  std::getline(f, texto);  // header
  bool v4 = familia == Familia::ipv4;
  size_t bytes = v4 ? 4 : 16;
  while (std::getline(f, texto)) {
    std::istringstream c(texto);
    std::string sl, local, remoto, st, filas, timer, retrans, uid, timeout, inodeTxt;
    if (!(c >> sl >> local >> remoto >> st >> filas >> timer >> retrans >> uid >> timeout >> inodeTxt))
      continue;
    std::uint8_t ipL[16], ipR[16], pL[2], pR[2];
    std::uint64_t estado = 0, inode = 0;
    if (!endereco(local, ipL, bytes, pL) || !endereco(remoto, ipR, bytes, pR) || !hex(st, estado)) continue;
    auto [p, ec] = std::from_chars(inodeTxt.data(), inodeTxt.data() + inodeTxt.size(), inode);
    if (ec != std::errc{}) continue;
    auto dono = donos.find(inode);
    // An inode of 0, or one held by none of the given processes, gives pid 0.
    std::uint32_t pid = inode != 0 && dono != donos.end() ? dono->second : 0;
    // Bytes that no field writes stay zero: in IPv4 rows those after each port, in IPv6 rows
    // offsets 16 to 19 and 40 to 43.
    std::string l(v4 ? TAMANHO_LINHA_TCP4 : TAMANHO_LINHA_TCP6, '\0');
    if (v4) {
      poe32(l, 0, estadoMib(unsigned(estado)));
      std::memcpy(&l[4], ipL, 4);
      std::memcpy(&l[8], pL, 2);
      std::memcpy(&l[12], ipR, 4);
      std::memcpy(&l[16], pR, 2);
      poe32(l, 20, pid);
    } else {
      std::memcpy(&l[0], ipL, 16);
      std::memcpy(&l[20], pL, 2);
      std::memcpy(&l[24], ipR, 16);
      std::memcpy(&l[44], pR, 2);
      poe32(l, 48, estadoMib(unsigned(estado)));
      poe32(l, 52, pid);
    }
    linhas.push_back(std::move(l));
  }
}

}  // namespace

std::vector<ProcessoBruto> listarProcessos() {
  std::vector<ProcessoBruto> r;
  for (auto pid : numeros("/proc")) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/comm");
    std::string nome;
    // A process that ended while being read, or whose comm cannot be read, is left out.
    if (std::getline(f, nome)) r.push_back({pid, nome});
  }
  return r;
}

std::string caminhoProcesso(std::uint32_t pid) { return lerLink("/proc/" + std::to_string(pid) + "/exe"); }

std::vector<std::string> tabelaTCP(Familia familia, std::size_t tamanhoLinha,
                                   const std::set<std::uint32_t>& donos) {
  std::vector<std::string> linhas;
  // A row size other than the family's gives an empty list.
  if (tamanhoLinha != (familia == Familia::ipv4 ? TAMANHO_LINHA_TCP4 : TAMANHO_LINHA_TCP6)) return linhas;
  std::string arquivo = familia == Familia::ipv4 ? "tcp" : "tcp6";
  auto sockets = socketsDe(donos);
  // The owners may live in other network namespaces: read each namespace's table once.
  std::set<ino_t> vistos;
  for (auto pid : donos) {
    std::string base = "/proc/" + std::to_string(pid);
    struct stat ns {};
    // Owners whose namespace cannot be read are skipped, so their tables are never read.
    if (::stat((base + "/ns/net").c_str(), &ns) != 0 || !vistos.insert(ns.st_ino).second) continue;
    lerTabela(base + "/net/" + arquivo, familia, sockets, linhas);
  }
  // With no owners, this process's own namespace is read, and every row gets pid 0.
  if (donos.empty()) lerTabela("/proc/net/" + arquivo, familia, sockets, linhas);
  return linhas;
}

}  // namespace varsolin
