// Holds TCP connections open until it is ended, like a game client sitting in game.
//   conexoes LOCAL REMOTO:PORTA [LOCAL REMOTO:PORTA ...]
// Each connection is bound to the LOCAL IPv4 address first. Prints "pronto" once every
// connection is up; exits with status 1 when one fails.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/endereco.h"

namespace {

sockaddr_in paraSockaddr(varsolin::Endereco e) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(e.ip);
  sa.sin_port = htons(e.porta);
  return sa;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc % 2 == 0) {
    std::fprintf(stderr, "uso: conexoes LOCAL REMOTO:PORTA [LOCAL REMOTO:PORTA ...]\n");
    return 2;
  }
  for (int i = 1; i + 1 < argc; i += 2) {
    auto local = varsolin::lerIp(argv[i]);
    auto remoto = varsolin::lerEndereco(argv[i + 1]);
    if (!local || !remoto) {
      std::fprintf(stderr, "endereco invalido: %s %s\n", argv[i], argv[i + 1]);
      return 2;
    }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto de = paraSockaddr({*local, 0});
    auto para = paraSockaddr(*remoto);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&de), sizeof de) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&para), sizeof para) != 0) {
      std::perror(argv[i + 1]);
      return 1;
    }
    // The descriptor stays open for the life of the process.
  }
  std::printf("pronto\n");
  std::fflush(stdout);
  for (;;) ::pause();
}
