#pragma once
// The log: "AAAA/MM/DD hh:mm:ss message" to the log file and to standard error.
// Safe from any thread.
#include <filesystem>
#include <string_view>

#include "base/texto.h"

namespace varsolin {

inline constexpr std::string_view NOME = "Varsolin";
inline constexpr std::string_view VERSAO = "1.7.0";
// Rotation happens at start only when the log is larger than this.
inline constexpr std::uintmax_t LIMITE_LOG = 2'097'152;

// Rotates when too big, opens for appending and writes the first record. When the
// file cannot be opened the log stays on standard error alone.
void iniciarLog(const std::filesystem::path& caminho);
void registrar(std::string_view mensagem);
// Closes the file (tests, shutdown); later records go to standard error only.
void fecharLog();

template <class... A>
void logf(std::string_view modelo, const A&... args) {
  registrar(formatar(modelo, args...));
}

}  // namespace varsolin
