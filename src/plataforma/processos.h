#pragma once
// Running processes and the TCP connection table, as raw facts for the game detection.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "base/endereco.h"

namespace varsolin {

// The game client's executable name ("client.exe" on Windows, "client" on Linux).
extern const std::string_view NOME_PROCESSO_JOGO;

struct ProcessoBruto {
  std::uint32_t pid = 0;
  std::string nome;  // executable name without its folder
};

// The running processes; empty when they cannot be listed.
std::vector<ProcessoBruto> listarProcessos();

// Full path of a process's executable, or empty.
std::string caminhoProcesso(std::uint32_t pid);

// Row sizes of the table, the layout of Windows' MIB_TCPROW_OWNER_PID and
// MIB_TCP6ROW_OWNER_PID, which the Linux side produces too.
inline constexpr std::size_t TAMANHO_LINHA_TCP4 = 24;
inline constexpr std::size_t TAMANHO_LINHA_TCP6 = 56;

// The TCP connections of one family, each row tamanhoLinha bytes; empty when the table
// cannot be read. Linux resolves owners only for the processes in donos (the game's),
// since that means reading every descriptor of each process; other rows carry owner 0.
std::vector<std::string> tabelaTCP(Familia familia, std::size_t tamanhoLinha,
                                   const std::set<std::uint32_t>& donos);

}  // namespace varsolin
