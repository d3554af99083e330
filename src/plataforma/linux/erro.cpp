#include "base/erro.h"

#include <cerrno>
#include <cstring>

namespace varsolin {

bool Erro::naoExiste() const { return codigo == ENOENT; }

Erro erroDoSistema(int codigo) {
  char b[256];
  // GNU strerror_r may return a static string instead of filling b.
  const char* t = strerror_r(codigo, b, sizeof b);
  std::string texto = t;
  if (!texto.empty()) texto[0] = char(std::tolower(static_cast<unsigned char>(texto[0])));
  return Erro{texto, codigo};
}

Erro ultimoErroDoSistema() { return erroDoSistema(errno); }

}  // namespace varsolin
