// Processes (Toolhelp32) and the TCP table with owners (GetExtendedTcpTable).
#include "plataforma/processos.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <tlhelp32.h>
// clang-format on

#include "plataforma/windows/utf16.h"

namespace varsolin {

const std::string_view NOME_PROCESSO_JOGO = "client.exe";

std::vector<ProcessoBruto> listarProcessos() {
  std::vector<ProcessoBruto> r;
  HANDLE foto = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  // A failed snapshot gives an empty list.
  if (foto == INVALID_HANDLE_VALUE) return r;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  // wcsnlen caps each name at the MAX_PATH size of szExeFile.
  for (BOOL ok = ::Process32FirstW(foto, &e); ok; ok = ::Process32NextW(foto, &e))
    r.push_back({std::uint32_t(e.th32ProcessID),
                 estreito(std::wstring_view(e.szExeFile, ::wcsnlen(e.szExeFile, MAX_PATH)))});
  ::CloseHandle(foto);
  return r;
}

std::string caminhoProcesso(std::uint32_t pid) {
  HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
  if (!h) return {};
  // 32768 wide characters is the extended path limit. n goes in as the capacity and comes back as
  // the length without the terminator. The result is empty when the process cannot be opened or
  // queried.
  std::wstring b(32768, L'\0');
  DWORD n = DWORD(b.size());
  std::string r;
  if (::QueryFullProcessImageNameW(h, 0, b.data(), &n)) r = estreito(std::wstring_view(b.data(), n));
  ::CloseHandle(h);
  return r;
}

std::vector<std::string> tabelaTCP(Familia familia, std::size_t tamanhoLinha,
                                   const std::set<std::uint32_t>&) {
  std::vector<std::string> linhas;
  ULONG af = familia == Familia::ipv4 ? AF_INET : AF_INET6;
  std::vector<std::uint8_t> b;
  ULONG tamanho = 0;
  DWORD e = ERROR_INSUFFICIENT_BUFFER;
  // The table may grow between the size query and the read: at most 3 calls in all.
  for (int chamada = 0; chamada < 3; chamada++) {
    // The first call passes a null buffer with tamanho 0 and gets the needed size back. For
    // example, 4000 becomes a 5024-byte buffer, leaving slack for rows added before the next call.
    // FALSE asks for an unsorted table.
    e = ::GetExtendedTcpTable(b.empty() ? nullptr : b.data(), &tamanho, FALSE, af,
                              TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
    if (e != ERROR_INSUFFICIENT_BUFFER) break;
    tamanho += 1024;
    b.assign(tamanho, 0);
  }
  // On failure, or with no buffer ever allocated, the result is empty.
  if (e != NO_ERROR || b.size() < 4) return linhas;
  // The table begins with its row count as a little-endian 32-bit number.
  std::uint32_t n =
      std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
  size_t usados = std::min<size_t>(tamanho, b.size());
  // Rows are copied as raw bytes of tamanhoLinha each, stopping at n or at the first row that
  // would pass the bytes reported. For example, tamanhoLinha 24 and tamanho 100 allow at most 4
  // rows (4 + 4·24 = 100).
  for (std::uint32_t k = 0; k < n && 4 + (size_t(k) + 1) * tamanhoLinha <= usados; k++)
    linhas.emplace_back(reinterpret_cast<const char*>(b.data()) + 4 + size_t(k) * tamanhoLinha, tamanhoLinha);
  return linhas;
}

}  // namespace varsolin
