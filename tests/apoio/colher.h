#pragma once
// What a test's socket receives from the duplicator: gathered until the expected number
// came, then for a quiet spell in which an extra copy would show, so neither a slow
// machine nor a stray copy goes unseen.
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "plataforma/socket.h"

namespace teste {

struct Recebido {
  std::vector<std::uint8_t> dados;
  varsolin::Endereco origem;
};

// The copies of one datagram leave together, in one pass of a duplicator task, and a
// change of server shows within the upload task's 100 ms read limit: an extra copy would
// come within that. The quiet spell covers it with room for a loaded machine; the
// expected ones may take up to PRAZO there.
inline constexpr std::chrono::milliseconds QUIETO{500};
inline constexpr std::chrono::milliseconds PRAZO{10000};

// The datagrams that `conta` accepts (all when empty), gathered until `esperados` of them
// came or PRAZO passed, then for `quieto` more; the others (pings) are dropped.
inline std::vector<Recebido> colher(const varsolin::SocketUdp& s, std::size_t esperados,
                                    const std::function<bool(const Recebido&)>& conta = {},
                                    std::chrono::milliseconds quieto = QUIETO) {
  using Relogio = std::chrono::steady_clock;
  std::vector<Recebido> r;
  std::vector<std::uint8_t> b(65536);
  auto fim = Relogio::now() + PRAZO;
  bool contando = esperados > 0;
  if (!contando) fim = Relogio::now() + quieto;
  for (;;) {
    auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(fim - Relogio::now()).count();
    if (resta <= 0) return r;  // short of the expected ones, the caller's count shows it
    varsolin::Endereco de;
    auto n = s.receber(b, de, int(resta));
    if (n) {
      Recebido x{{b.begin(), b.begin() + std::ptrdiff_t(*n)}, de};
      if (!conta || conta(x)) r.push_back(std::move(x));
    } else if (n.error().texto != "timeout") {
      return r;
    }
    if (contando && r.size() >= esperados) {
      contando = false;
      fim = Relogio::now() + quieto;
    }
  }
}

}  // namespace teste
