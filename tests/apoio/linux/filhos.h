#pragma once
// Finding a program's child by the executable it runs (Linux /proc).
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "base/arquivos.h"

namespace teste {

// The child of pai running the engine exe names (the engine the program started).
inline std::optional<int> filhoRodando(int pai, const std::filesystem::path& exe) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (auto& e : fs::directory_iterator("/proc", ec)) {
    auto nome = e.path().filename().string();
    if (nome.find_first_not_of("0123456789") != std::string::npos) continue;
    auto stat = varsolin::lerArquivo(e.path() / "stat").value_or("");
    // "pid (comm) state ppid ...": comm may hold blanks, so read after its ')'.
    auto fecha = stat.rfind(')');
    if (fecha == std::string::npos) continue;
    char estado;
    int ppid = 0;
    if (std::sscanf(stat.c_str() + fecha + 1, " %c %d", &estado, &ppid) != 2 || ppid != pai) continue;
    // The engine runs from a sealed in-memory copy named after its file.
    if (fs::read_symlink(e.path() / "exe", ec).string().starts_with("/memfd:" + exe.filename().string()))
      return std::stoi(nome);
  }
  return std::nullopt;
}

}  // namespace teste
