#pragma once
// Timing of a TCP connection set-up to the game server, for the ping test.
#include <chrono>

#include "base/endereco.h"
#include "plataforma/tcp.h"

namespace varsolin::protocolo {

inline constexpr int TENTATIVAS_CONEXAO = 3;
inline constexpr auto LIMITE_CONEXAO = std::chrono::seconds(2);  // per try

struct TempoTcp {
  std::chrono::steady_clock::duration tempo{-1};  // the shortest set-up; -1 when none
  bool ok = false;                                // whether any try connected
};

// Three tries one after another, each closed at once; the connector's own time-out is
// replaced by 2 s. A failed try is skipped.
TempoTcp TempoConexao(Endereco jogo, DiscadorTcp discador);

}  // namespace varsolin::protocolo
