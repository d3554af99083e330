#pragma once
// The console modes of the command line. Each returns the process's exit status.
#include <filesystem>
#include <string>

namespace varsolin {

int acaoAtivar(const std::filesystem::path& pasta, const std::string& codigo);
int acaoRestaurarRede(const std::filesystem::path& pasta);
int acaoTesteProxy(const std::filesystem::path& pasta);
int acaoTestePing(const std::filesystem::path& pasta);

}  // namespace varsolin
