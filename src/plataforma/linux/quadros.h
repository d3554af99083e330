#pragma once
// Frames between the program and its window's process over a stream socket: a 32-bit
// length (of what follows), one byte naming the frame, then its data.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varsolin::linux_ {

struct Quadro {
  char tipo = 0;
  std::string dados;
};

// The largest frame each side accepts: the window's process sends calls of the page
// (small arguments); the program sends the page itself.
constexpr std::size_t LIMITE_DA_JANELA = 64 * 1024;
constexpr std::size_t LIMITE_DO_PROGRAMA = 16 * 1024 * 1024;

// Sends one whole frame (no SIGPIPE); false when the peer is gone, or on a send timeout.
bool enviarQuadro(int fd, char tipo, std::string_view dados);

// Blocks for one whole frame; nothing at end of stream, on an error or past limite.
std::optional<Quadro> lerQuadro(int fd, std::size_t limite);

// The reading side that never blocks: takes what the socket holds and hands out
// whole frames, keeping at most one frame's bytes.
class Acumulador {
 public:
  explicit Acumulador(std::size_t limite) : limite_(limite) {}
  enum class Estado { aberto, fechado, invalido };
  // Reads what is there now (MSG_DONTWAIT).
  Estado ler(int fd);
  // The next whole frame, if one has arrived; invalido() tells a bad length.
  std::optional<Quadro> proximo();
  bool invalido() const { return invalido_; }

 private:
  std::size_t limite_;
  std::string buf_;
  std::size_t inicio_ = 0;
  bool invalido_ = false;
};

}  // namespace varsolin::linux_
