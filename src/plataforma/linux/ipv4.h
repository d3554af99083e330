#pragma once
// Shared by the Linux socket files: IPv4 socket addresses and the interface option.
#include <arpa/inet.h>
#include <netinet/in.h>

#include "base/endereco.h"

namespace varsolin::linux_ {

inline constexpr int OPCAO_UNICAST_IF = 50;  // IP_UNICAST_IF on Linux

inline sockaddr_in sockaddrDe(Endereco e) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(e.ip);
  a.sin_port = htons(e.porta);
  return a;
}

}  // namespace varsolin::linux_
