#pragma once
// The application object: everything that outlives one call. Built once at start-up
// by novoApp and shared (shared_ptr) with every task that reaches it.
//
// Files of app/ by concern: app.cpp (building, the account in use), ciclo.cpp
// (protection on and off, shutdown), monitor.cpp (the once-a-second pass, drops,
// main link), eventos.cpp (events and statistics), ativar.cpp (the page's code entry).
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ciclo.h"
#include "app/estado_ui.h"
#include "app/eventos.h"
#include "app/teste_ping.h"
#include "atualizacao/atualizacao.h"
#include "base/configuracao.h"
#include "base/endereco.h"
#include "base/texto.h"
#include "conta/ativacao.h"
#include "conta/conta.h"
#include "jogo/jogo.h"
#include "plataforma/sistema.h"
#include "prioridade/prioridade.h"
#include "rede/duplicador.h"
#include "rede/links.h"

namespace varsolin {

class ClienteHttp;
class Motor;

// What an engine start calls; tests put their own in place of the system's.
struct PartidaMotor {
  std::function<bool(std::string_view)> interfaceExiste;  // by name, exactly
  std::function<void()> limparAdaptador;
  std::function<Resultado<std::shared_ptr<Motor>>(const std::filesystem::path&, std::string_view)> iniciar;
  std::function<Resultado<>(Motor&)> esperarPronto;  // up to 90 s
};
PartidaMotor partidaDoSistema();

// The slow facts a monitoring pass gathers before it takes the lock.
struct FontesMonitor {
  std::function<Resultado<std::vector<infoLink>>()> links;
  std::function<SituacaoTibia()> tibia;
  std::function<std::string(const std::vector<infoLink>&)> emUso;  // the link the OS uses
};
FontesMonitor fontesDoSistema();

// Where updates come from: the built-in settings; tests give their own store.
struct FonteAtualizacoes {
  std::string base{configuracao::atualizacoes};       // ends in "/"
  std::string chave{configuracao::chaveAtualizacao};  // Ed25519 public key, base64
  std::filesystem::path autoridade;                   // extra trusted authority; empty: the system's only
  std::chrono::milliseconds prazoManifesto = std::chrono::seconds(20);
  std::chrono::milliseconds prazoDownload = std::chrono::minutes(10);  // reading the whole body included
};

// Where the account service is: the built-in settings; tests give their own service.
struct FonteContas {
  std::vector<std::string> bases = configuracao::lista(configuracao::api);  // tried in order
  std::filesystem::path autoridade;  // extra trusted authority; empty: the system's only
  std::chrono::milliseconds limite = std::chrono::seconds(15);  // per request, the whole answer included
  PrazosAtivacao prazos;                                        // enrolment with the code the service returns
};

class App : public std::enable_shared_from_this<App> {
 public:
  App(std::filesystem::path pasta, Prioridade prio, std::vector<Endereco> servidores);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const std::filesystem::path pasta;
  Prioridade prio;  // the object itself is only used under mu

  // The application lock. Guards every field below except fecharJanela, which is set
  // once before any task starts, and the seams, set before any task starts. Taken
  // before the duplicator's and a link's locks; never held across an engine start or
  // stop, a network request or a measurement.
  std::mutex mu;
  std::optional<Conta> conta;
  std::shared_ptr<Duplicador> dup;  // none without an account or when it could not be made
  std::shared_ptr<Motor> motor;     // present only while protection is on
  std::string estado{DESLIGADO};
  std::string erro;  // the last protection failure; cleared by the next accepted ligar
  bool ativando = false;
  std::string erroAtivacao;
  bool vinculando = false;
  std::string erroVinculo;
  std::chrono::system_clock::time_point ligadoEm{};
  int quedas = 0;               // drops held since this start
  std::vector<Evento> eventos;  // newest first, at most 20
  std::vector<infoLink> infos;  // priority order: the first is the main link
  std::string emUso;
  std::map<std::uint64_t, std::string> statusAntes;  // by LUID
  std::map<std::uint64_t, std::string> nomes;        // by LUID, every link seen in this run
  std::string tibia = "fechado";
  int servidorAntes = 0;
  std::optional<Endereco> alvoTibia;
  TestePingUI teste;
  Estatisticas stats;
  std::optional<InstanteApp> ultimoTick;
  std::string atualizando;  // "", "baixando", "instalando"
  std::string erroAtualiza;
  // The verified manifest on offer; replaced whole, never changed in place, so a
  // reader that took it under mu may keep using it.
  std::shared_ptr<const atualizacao::Atualizacao> novaVersao;

  std::function<void()> fecharJanela;

  // The relay servers, in their fixed order; an entry's index is its server number.
  const std::vector<Endereco> servidores;

  // Seams, replaced by tests before any task starts.
  PartidaMotor partida = partidaDoSistema();
  FontesMonitor fontes = fontesDoSistema();
  FonteAtualizacoes fonteAtualizacoes;
  FonteContas fonteContas;
  std::function<Resultado<std::filesystem::path>()> executavel = caminhoExecutavel;

  // Puts an account to use with a fresh duplicator. The caller holds mu.
  void usarConta(Conta c);
  // The game server: loaded at start-up, then remembered when a new one is seen
  // (the caller holds mu).
  void carregarServidorTibia();
  void anotarServidorTibia(const std::optional<Endereco>& visto);
  std::filesystem::path arqServidorTibia() const;

  // Adds an event (printf-shaped text) and logs it. The caller holds mu.
  template <class... A>
  void evento(std::string_view tipo, std::string_view modelo, const A&... args) {
    juntar(tipo, formatar(modelo, args...));
  }
  // One statistics tick (the caller holds mu); saves when due.
  void contarTempo(InstanteApp agora, std::time_t parede = std::time(nullptr));

  // Protection on: returns at once; the engine starts in a task of its own.
  void ligar();
  // The engine start, without mu: the former kit's check, then up to two attempts.
  Resultado<std::shared_ptr<Motor>> ligarMotor(const Conta& c, std::uint16_t porta);
  // Waits for the engine's end; one that ended by itself turns protection off.
  void vigiarMotor(std::shared_ptr<Motor> m);
  // Protection off; with esperar, returns once the engine has stopped.
  void desligar(bool esperar);
  // Shutdown: protection off (waiting), statistics saved, duplicator closed.
  void encerrar();

  // The monitoring loop (never returns) and one pass of it, numbered from 0.
  [[noreturn]] void monitorar();
  void passo(std::uint64_t n, InstanteApp agora = RelogioApp::now(), std::time_t parede = std::time(nullptr));
  // Drop and recovery events from the duplicator's summary. The caller holds mu.
  void verificarQuedas(const std::vector<resumoLink>& resumo);
  // The page's choice of main link; takes mu.
  void tornarPrincipal(const std::string& id);

  // Self-update (atualizar.cpp). Fetches and verifies the store's manifest; keeps it
  // when it offers a newer version.
  Resultado<> procurarAtualizacao();
  // 20 s, then every 6 hours, for the life of the process. The sleep is a parameter
  // for tests: returning false ends the watch.
  void vigiarAtualizacoes();
  void vigiarAtualizacoes(const std::function<bool(std::chrono::milliseconds)>& dormir);
  // The page's "instalarAtualizacao": returns at once; the install runs in a task.
  void atualizar();
  // Download, protection off, swap, start of the new version, window closed.
  Resultado<> instalar(bool religar, const atualizacao::Atualizacao& m);
  // The checked download in the data folder's "atualizacao"; nothing left on failure.
  Resultado<std::filesystem::path> baixar(const atualizacao::Atualizacao& m);

  // The page's code entry: returns at once; the enrolment runs in a task of its own.
  void ativar(const std::string& codigo);

  // The account service (contas.cpp). The page's log-in and sign-up: return at once;
  // the request and the enrolment with the returned code run in a task.
  void entrar(const std::string& email, const std::string& senha);
  void cadastrar(const std::string& nome, const std::string& email, const std::string& senha);
  void entrarNaConta(const std::string& caminho, const Json& pedido);
  // Adds an e-mail log-in to the held account's code; returns at once.
  void vincular(const std::string& email, const std::string& senha);
  // Sign-out: protection off (waiting), then the account, its duplicator and
  // "conta.json" are gone. Runs to the end; the page's binding starts it in a task.
  void trocarCodigo();

  // The ping test (teste_ping.cpp): decides under mu and returns; the measurement runs
  // in a task and stores its result in one step.
  void testarPing();

  // The snapshot the page polls; takes mu.
  EstadoUI estadoUI();

 private:
  // The account service's client, shared by every call; made at first use (under mu).
  std::shared_ptr<const ClienteHttp> clienteContas();
  std::shared_ptr<const ClienteHttp> clienteContas_;  // guarded by mu
  // Ends an enrolment, log-in or sign-up task: saves the new account, then under mu
  // lowers ativando and keeps the error, or hands the account over with its events.
  void concluirAtivacao(Resultado<Conta> c, std::string_view boasVindas, std::string_view aviso);
  std::vector<std::string> servidoresEmTexto() const;
  void medirTestePing(infoLink principal, Endereco jogo, std::shared_ptr<Duplicador> d, int melhor);

  void juntar(std::string_view tipo, std::string texto);
  void pararMotor(std::shared_ptr<Motor> m);
};

std::shared_ptr<App> novoApp(const std::filesystem::path& pasta,
                             std::vector<Endereco> servidores = configuracao::servidores());

}  // namespace varsolin
