// Frames between the program and its window's process: whole frames out of any split
// of the stream, and a bad length refused before its body is read.
#include "plataforma/linux/quadros.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>

using namespace varsolin::linux_;

namespace {

// A connected stream socket pair with both ends closed on destruction; tests write on fd[1] and
// read on fd[0].
struct Par {
  int fd[2];
  Par() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd), 0); }
  ~Par() {
    ::close(fd[0]);
    ::close(fd[1]);
  }
};

// Raw frame bytes: n is copied in host byte order exactly as given, then the type and the data. A
// well-formed n counts type plus data, so quadro(4, 'C', "abc") is 8 bytes; other values forge bad
// lengths.
std::string quadro(std::uint32_t n, char tipo, const std::string& dados) {
  std::string s(4, '\0');
  std::memcpy(s.data(), &n, 4);
  return s + tipo + dados;
}

}  // namespace

// The two frames take 8 + 5 = 13 bytes, sent whole or in chunks of 1, 3 or 6; proximo gives a
// frame only once all its bytes have been read.
TEST(Quadros, AcumuladorDevolveQuadrosInteirosDeQualquerCorte) {
  auto dois = quadro(4, 'C', "abc") + quadro(1, 'F', "");
  for (std::size_t pedaco : {dois.size(), std::size_t(1), std::size_t(3), std::size_t(6)}) {
    SCOPED_TRACE(pedaco);
    Par p;
    Acumulador a(16);
    std::vector<Quadro> saidos;
    for (std::size_t i = 0; i < dois.size(); i += pedaco) {
      auto parte = dois.substr(i, pedaco);
      ASSERT_EQ(::send(p.fd[1], parte.data(), parte.size(), 0), ssize_t(parte.size()));
      EXPECT_EQ(a.ler(p.fd[0]), Acumulador::Estado::aberto);
      while (auto q = a.proximo()) saidos.push_back(*q);
    }
    ASSERT_EQ(saidos.size(), 2u);
    EXPECT_EQ(saidos[0].tipo, 'C');
    EXPECT_EQ(saidos[0].dados, "abc");
    EXPECT_EQ(saidos[1].tipo, 'F');
    EXPECT_EQ(saidos[1].dados, "");
    EXPECT_FALSE(a.invalido());
    // Nothing more to read: still open; the peer gone: closed.
    EXPECT_EQ(a.ler(p.fd[0]), Acumulador::Estado::aberto);
    ::shutdown(p.fd[1], SHUT_WR);
    EXPECT_EQ(a.ler(p.fd[0]), Acumulador::Estado::fechado);
  }
}

// With a limit of 16 the header may say at most 17 (type plus 16 bytes) and at least 1. Only one
// body byte follows, so refusing 18 shows the check works on the header alone, and the accumulator
// then stays invalid.
TEST(Quadros, TamanhoRuimRecusadoSemLerOCorpo) {
  for (std::uint32_t n : {0u, 18u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(n);
    Par p;
    Acumulador a(16);  // 17 bytes with the type
    auto s = quadro(n, 'C', "x");
    ASSERT_EQ(::send(p.fd[1], s.data(), s.size(), 0), ssize_t(s.size()));
    a.ler(p.fd[0]);
    EXPECT_FALSE(a.proximo());
    EXPECT_TRUE(a.invalido());
    EXPECT_EQ(a.ler(p.fd[0]), Acumulador::Estado::invalido);
  }
  // The largest allowed passes.
  Par p;
  Acumulador a(16);
  auto s = quadro(17, 'H', std::string(16, 'h'));
  ASSERT_EQ(::send(p.fd[1], s.data(), s.size(), 0), ssize_t(s.size()));
  a.ler(p.fd[0]);
  auto q = a.proximo();
  ASSERT_TRUE(q);
  EXPECT_EQ(q->dados, std::string(16, 'h'));
}

// A 3 MiB page with a NUL inside: the reader runs on its own thread since a page this size can
// exceed what the socket buffers hold, and the NUL shows the data is length-delimited.
TEST(Quadros, EnviarELerQuadroGrande) {
  Par p;
  std::string pagina(3 * 1024 * 1024, 'p');
  pagina[12345] = '\0';
  std::optional<Quadro> lido;
  std::thread leitor([&] { lido = lerQuadro(p.fd[0], LIMITE_DO_PROGRAMA); });
  EXPECT_TRUE(enviarQuadro(p.fd[1], 'H', pagina));
  leitor.join();
  ASSERT_TRUE(lido);
  EXPECT_EQ(lido->tipo, 'H');
  EXPECT_EQ(lido->dados, pagina);
  // Past the reader's limit, or cut by the peer's end: nothing.
  EXPECT_TRUE(enviarQuadro(p.fd[1], 'C', std::string(100, 'c')));
  // The 101 bytes (type plus 100) exceed the reader's limit of 50.
  EXPECT_FALSE(lerQuadro(p.fd[0], 50));
  Par cortado;
  // The header claims 100 bytes but only 4 follow before the writer shuts down, so no partial
  // frame is returned.
  auto metade = quadro(100, 'C', "abc");
  ASSERT_EQ(::send(cortado.fd[1], metade.data(), metade.size(), 0), ssize_t(metade.size()));
  ::shutdown(cortado.fd[1], SHUT_WR);
  EXPECT_FALSE(lerQuadro(cortado.fd[0], LIMITE_DO_PROGRAMA));
}
