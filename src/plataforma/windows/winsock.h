#pragma once
// Shared by the Windows socket files: Winsock start-up, IPv4 socket addresses, errors.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include "base/endereco.h"
#include "base/erro.h"

namespace varsolin::windows_ {

inline constexpr int OPCAO_UNICAST_IF = 31;  // IP_UNICAST_IF on Windows
static_assert(OPCAO_UNICAST_IF == IP_UNICAST_IF);

// Winsock started once for the process; false when it could not start.
inline bool winsockPronto() {
  static const bool pronto = [] {
    WSADATA d;
    return ::WSAStartup(MAKEWORD(2, 2), &d) == 0;
  }();
  return pronto;
}

inline sockaddr_in sockaddrDe(Endereco e) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(e.ip);
  a.sin_port = htons(e.porta);
  return a;
}

inline Erro erroWinsock() { return erroDoSistema(::WSAGetLastError()); }

}  // namespace varsolin::windows_
