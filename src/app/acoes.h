#pragma once
// The console modes of the command line. Each returns the process's exit status.
#include <filesystem>
#include <string>

namespace varsolin {

class App;
class Prioridade;

int acaoAtivar(const std::filesystem::path& pasta, const std::string& codigo);
// Gives every recorded adapter its own metric back; the manager comes from
// "internets.json" (tests pass one over their own OS calls).
int acaoRestaurarRede(Prioridade p);
// Runs the engine with a local proxy (127.0.0.1:2080) into the tunnel and prints the
// links every 2 s until the process is stopped; fails when the engine ends by itself.
int acaoTesteProxy(App& app);
// Lists the links, gives the duplicator 5.5 s to ping over them and prints each one.
int acaoTestePing(App& app);

}  // namespace varsolin
