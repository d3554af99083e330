#pragma once
// The program's surroundings for a test: its own data folder, runtime folder and
// per-user key folder, no display.
#include <cstdlib>
#include <map>
#include <string>

#include "apoio/processo.h"
#include "base/arquivos.h"
#include "conta/conta.h"

namespace teste {

struct AmbientePrograma {
  PastaTemporaria dados, execucao, config;

  std::map<std::string, std::string> vars() const {
    return {{"LOCALAPPDATA", dados.caminho()},
            {"XDG_RUNTIME_DIR", execucao.caminho()},
            {"XDG_CONFIG_HOME", config.caminho()},
            {"DISPLAY", ""},
            {"WAYLAND_DISPLAY", ""}};
  }
  varsolin::fs::path pasta() const { return varsolin::fs::path(dados.caminho()) / "Varsolin"; }
  std::string log() const { return varsolin::lerArquivo(pasta() / "varsolin.log").value_or(""); }

  // Runs f with this environment's per-user key folder in force.
  template <class F>
  auto comChaveDe(const PastaTemporaria& usuario, F f) const {
    ::setenv("XDG_CONFIG_HOME", usuario.caminho().c_str(), 1);
    auto r = f();
    ::unsetenv("XDG_CONFIG_HOME");
    return r;
  }
  varsolin::Resultado<> salvarConta(varsolin::Conta c) const {
    return comChaveDe(config, [&] { return c.salvar(pasta() / "conta.json"); });
  }
  varsolin::Resultado<varsolin::Conta> carregarConta() const {
    return comChaveDe(config, [&] { return varsolin::carregarConta(pasta() / "conta.json"); });
  }
};

}  // namespace teste
