#include "adaptador.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>

namespace substituto {

// The stand-in carries no Windows adapter driver: it fails the way the engine does
// when it cannot create its adapter.
std::string criarAdaptador(const std::string&, const std::string&) {
  return "o substituto nao cria adaptadores no Windows";
}

std::string escutarProxy(const std::string& ip, int porta) {
  WSADATA w;
  if (int e = WSAStartup(MAKEWORD(2, 2), &w); e != 0) return "WSAStartup: erro " + std::to_string(e);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<u_short>(porta));
  if (porta <= 0 || porta > 65535 || inet_pton(AF_INET, ip.c_str(), &a.sin_addr) != 1)
    return "endereco invalido: " + ip + ":" + std::to_string(porta);
  // Left open for the process's life.
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return "socket: erro " + std::to_string(WSAGetLastError());
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(s, 16) == 0) return "";
  int codigo = WSAGetLastError();
  closesocket(s);
  return "listen tcp " + ip + ":" + std::to_string(porta) + ": erro " + std::to_string(codigo);
}

void prepararSaida() { _setmode(_fileno(stdout), _O_BINARY); }

}  // namespace substituto
