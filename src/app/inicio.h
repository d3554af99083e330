#pragma once
// Start-up: the command line, the data folder and its migration.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace varsolin {

struct Linha {
  enum class Acao { normal, ativar, restaurarRede, testeProxy, testePing };
  Acao acao = Acao::normal;
  std::string codigo;       // with ativar
  bool atualizado = false;  // "--atualizado" anywhere after the program's name
  bool ligar = false;       // "--ligar" anywhere after the program's name
};

// Words are compared exactly and whole; the word counts are exact.
Linha interpretarLinha(const std::vector<std::string>& palavras);

struct Pastas {
  std::filesystem::path dados;   // <base>/Varsolin
  std::filesystem::path antiga;  // <base>/Quendrix
};
Pastas pastasDe(const std::filesystem::path& base);

// Moves the former data folder to the new name once; when the rename fails, copies
// the account and the route priority. Never reports an error.
void migrarPasta(const std::filesystem::path& antiga, const std::filesystem::path& nova);

// Retries the single-instance lock every 300 ms until it is held or the span ends.
bool esperarInstancia(std::chrono::milliseconds prazo);

}  // namespace varsolin
