/*
 * Times TCP connection set-up to the game server by dialling it several times in a row, closing
 * each connection at once.
 */
#include "protocolo/conexao.h"

namespace varsolin::protocolo {

TempoTcp TempoConexao(Endereco jogo, DiscadorTcp discador) {
  discador.limite = LIMITE_CONEXAO;
  TempoTcp r;
  for (int i = 0; i < TENTATIVAS_CONEXAO; i++) {
    auto inicio = std::chrono::steady_clock::now();
    auto s = discador.conectar(jogo);
    if (!s) continue;
    auto t = std::chrono::steady_clock::now() - inicio;
    s->fechar();
    // The first success replaces the -1 default, and later successes only lower it.
    if (!r.ok || t < r.tempo) r.tempo = t;
    r.ok = true;
  }
  return r;
}

}  // namespace varsolin::protocolo
