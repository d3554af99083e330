#pragma once
// Finding a program's children (Linux /proc).
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/arquivos.h"

namespace teste {

// The processes whose parent is pai.
inline std::vector<int> filhos(int pai) {
  namespace fs = std::filesystem;
  std::vector<int> r;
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
    if (std::sscanf(stat.c_str() + fecha + 1, " %c %d", &estado, &ppid) == 2 && ppid == pai)
      r.push_back(std::stoi(nome));
  }
  return r;
}

// The executable a process runs, as /proc shows it ("" once it is gone).
inline std::string executavelDe(int pid) {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
}

// The child of pai running the program exe names, which runs from a sealed in-memory copy
// named after its file (the engine, the window's program).
inline std::optional<int> filhoRodando(int pai, const std::filesystem::path& exe) {
  for (int f : filhos(pai))
    if (executavelDe(f).starts_with("/memfd:" + exe.filename().string())) return f;
  return std::nullopt;
}

}  // namespace teste
