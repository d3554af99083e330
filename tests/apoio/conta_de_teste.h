#pragma once
// An enrolled account for tests that only need one to exist (its relay key is no real one).
#include "conta/conta.h"

namespace teste {

inline varsolin::Conta contaDeTeste() {
  varsolin::Conta c;
  c.Codigo = "ABCDEFGH";
  c.Nome = "Ana Souza";
  c.Email = "ana@exemplo.com";
  c.ID = 41;
  c.Endereco = "10.66.0.41/32";
  c.ChaveServidor = "U0VSVklET1I=";
  c.token = {1, 2, 3, 4, 5, 6, 7, 8};
  return c;
}

}  // namespace teste
