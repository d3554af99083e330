#pragma once
// The application object: everything that outlives one call. Built once at start-up
// by novoApp and shared (shared_ptr) with every task that reaches it.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/configuracao.h"
#include "base/endereco.h"
#include "conta/conta.h"
#include "prioridade/prioridade.h"
#include "rede/duplicador.h"
#include "rede/links.h"

namespace varsolin {

class Motor;

class App {
 public:
  App(std::filesystem::path pasta, Prioridade prio, std::vector<Endereco> servidores);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const std::filesystem::path pasta;
  Prioridade prio;  // the object itself is only used under mu

  // The application lock. Guards every field below except fecharJanela, which is set
  // once before any task starts. Taken before the duplicator's and a link's locks.
  std::mutex mu;
  std::optional<Conta> conta;
  std::shared_ptr<Duplicador> dup;  // none without an account or when it could not be made
  std::shared_ptr<Motor> motor;     // present only while protection is on
  std::string estado = "desligado";
  std::string erro;
  bool ativando = false;
  std::string erroAtivacao;
  bool vinculando = false;
  std::string erroVinculo;
  std::chrono::system_clock::time_point ligadoEm{};
  int quedas = 0;
  std::vector<infoLink> infos;  // priority order: the first is the main link
  std::string emUso;
  std::map<std::uint64_t, std::string> statusAntes;  // by LUID
  std::map<std::uint64_t, std::string> nomes;        // by LUID
  std::string tibia = "fechado";
  int servidorAntes = 0;
  std::optional<Endereco> alvoTibia;
  std::chrono::steady_clock::time_point ultimoTick{};
  std::string atualizando;
  std::string erroAtualiza;

  std::function<void()> fecharJanela;

  // The relay servers, in their fixed order; an entry's index is its server number.
  const std::vector<Endereco> servidores;

  // Puts an account to use with a fresh duplicator. The caller holds mu.
  void usarConta(Conta c);
  // The game server: loaded at start-up, then remembered when a new one is seen
  // (the caller holds mu).
  void carregarServidorTibia();
  void anotarServidorTibia(const std::optional<Endereco>& visto);
  std::filesystem::path arqServidorTibia() const;
};

std::shared_ptr<App> novoApp(const std::filesystem::path& pasta,
                             std::vector<Endereco> servidores = configuracao::servidores());

}  // namespace varsolin
