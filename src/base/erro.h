#pragma once
// Errors as values: the text the system shows or logs, plus the OS code so that
// callers can still tell "file not found" apart after the text has been wrapped.
#include <expected>
#include <string>
#include <string_view>

namespace varsolin {

struct Erro {
  std::string texto;
  int codigo = 0;  // errno on Linux, GetLastError() on Windows; 0 when not from the OS

  // True when the OS said the file or folder does not exist.
  bool naoExiste() const;
};

template <class T = void>
using Resultado = std::expected<T, Erro>;

inline std::unexpected<Erro> falha(std::string texto, int codigo = 0) {
  return std::unexpected(Erro{std::move(texto), codigo});
}
inline std::unexpected<Erro> falha(Erro e) { return std::unexpected(std::move(e)); }

// "prefixo: texto", keeping the OS code.
inline Erro envolver(std::string_view prefixo, const Erro& e) {
  return Erro{std::string(prefixo) + ": " + e.texto, e.codigo};
}

// An error for an OS code, with the OS's own description (platform code).
Erro erroDoSistema(int codigo);
// The same for the calling thread's last OS error (errno / GetLastError()).
Erro ultimoErroDoSistema();

}  // namespace varsolin
