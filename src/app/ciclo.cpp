/*
 * Drives the protection lifecycle of App, with every state change decided by proximoEstado's
 * table, so a trigger that does not fit the current state or fails its guard is ignored. ligar
 * moves to LIGANDO under mu and starts the engine on a detached thread. That thread then reports
 * pronto or falhou and launches a watcher that waits for the engine to end. desligar hands the
 * engine to pararMotor, either waiting for it or on another thread. estado, erro and motor are
 * changed while mu is held; the slow engine calls (start, ready wait, stop) run outside the lock.
 */
#include "app/ciclo.h"

#include <thread>

#include "app/app.h"
#include "base/log.h"
#include "motor/adaptador.h"
#include "motor/config.h"
#include "motor/motor.h"
#include "plataforma/adaptadores.h"

namespace varsolin {

// Returns the target of the first row that matches both the state and the trigger, and a false
// guard rejects before any lookup. For example, ("ligado", morreu, true) gives "desligado", while
// ("desligado", desligar, true) finds no row and gives none.
std::optional<std::string_view> proximoEstado(std::string_view estado, Gatilho g, bool guarda) {
  struct Linha {
    std::string_view de;
    Gatilho gatilho;
    std::string_view para;
  };
  static constexpr Linha tabela[] = {
      {DESLIGADO, Gatilho::ligar, LIGANDO},    {LIGANDO, Gatilho::pronto, LIGADO},
      {LIGANDO, Gatilho::falhou, DESLIGADO},   {LIGADO, Gatilho::desligar, DESLIGANDO},
      {DESLIGANDO, Gatilho::parou, DESLIGADO}, {LIGADO, Gatilho::morreu, DESLIGADO},
  };
  if (!guarda) return std::nullopt;
  for (const auto& l : tabela)
    if (l.de == estado && l.gatilho == g) return l.para;
  return std::nullopt;
}

namespace {

// The platform's lookup of an interface by name: the adapter list's friendly name
// (Windows) or interface name (Linux), compared exactly.
bool interfaceExiste(std::string_view nome) {
  auto lista = lerAdaptadores();
  if (!lista) return false;
  for (const auto& a : *lista)
    if (a.nomeAmigavel == nome) return true;
  return false;
}

}  // namespace

// Wires the platform's own calls into the start steps; the ready wait allows the engine up to 90
// seconds.
PartidaMotor partidaDoSistema() {
  PartidaMotor p;
  p.interfaceExiste = interfaceExiste;
  p.limparAdaptador = limparAdaptadorAntigo;
  p.iniciar = [](const std::filesystem::path& pasta, std::string_view config) {
    return iniciarMotor(pasta, config);
  };
  p.esperarPronto = [](Motor& m) { return m.esperarPronto(std::chrono::seconds(90)); };
  return p;
}

// The account and the duplicator's port are copied under the lock so the start thread works
// without it. A second call while LIGANDO finds no row and returns at once.
void App::ligar() {
  Conta c;
  std::uint16_t porta = 0;
  {
    std::lock_guard l(mu);
    auto para = proximoEstado(estado, Gatilho::ligar, conta && dup);
    if (!para) return;
    estado = *para;
    erro.clear();
    ligadoEm = std::chrono::system_clock::now();
    porta = dup->porta();
    c = *conta;
  }
  std::thread([self = shared_from_this(), c = std::move(c), porta] {
    auto m = self->ligarMotor(c, porta);
    std::lock_guard l(self->mu);
    if (!m) {
      logf("ligar: %v", m.error());
      // If the state no longer has a falhou row, value_or still lands on DESLIGADO so the page
      // never stays stuck in LIGANDO.
      self->estado = proximoEstado(self->estado, Gatilho::falhou).value_or(DESLIGADO);
      self->erro = m.error().texto;
      return;
    }
    self->motor = *m;
    self->estado = proximoEstado(self->estado, Gatilho::pronto).value_or(LIGADO);
    self->evento("ok", "Ligado. Pode entrar no Tibia.");
    // The watcher gets its own detached thread and its own reference to the engine, so the start
    // thread can finish.
    std::thread([self, m = *m] { self->vigiarMotor(m); }).detach();
  }).detach();
}

// Refuses before building the config when the old kit's interface is present. The step lambdas
// capture doc and this by reference, which holds because tentarPartida runs to completion before
// this method returns.
Resultado<std::shared_ptr<Motor>> App::ligarMotor(const Conta& c, std::uint16_t porta) {
  if (partida.interfaceExiste(KIT_ANTIGO)) return falha(std::string(ERRO_KIT_ANTIGO));
  auto doc = configMotor(c, porta, false);
  if (!doc) return falha(doc.error());
  PassosPartida<std::shared_ptr<Motor>> p;
  p.limpar = partida.limparAdaptador;
  p.iniciar = [&] { return partida.iniciar(pasta, *doc); };
  p.esperar = [&](std::shared_ptr<Motor>& m) { return partida.esperarPronto(*m); };
  p.parar = [](std::shared_ptr<Motor>& m) { m->parar(); };
  p.falhaTun = [](int tentativa, const Erro& e) {
    logf("adaptador falhou na tentativa %d: %v", tentativa, e);
  };
  return tentarPartida(p);
}

// Blocks until the engine ends, without the lock. A stop requested through pararMotor is left to
// that method.
void App::vigiarMotor(std::shared_ptr<Motor> m) {
  m->fim.esperar();
  if (m->foiParado()) return;
  // The engine's last line is read before taking the lock, so the error text can quote why it
  // ended.
  std::string ultima = m->ultimaLinha();
  std::lock_guard l(mu);
  // A newer start may have replaced this engine: then it is none of ours.
  auto para = proximoEstado(estado, Gatilho::morreu, motor == m);
  if (!para) return;
  motor.reset();
  estado = *para;
  erro = "O motor parou sozinho: " + ultima;
  evento("queda", "O Varsolin desligou por um erro. Ligue de novo.");
}

// The engine is moved out under the lock, so a later desligar finds no engine and returns. With
// esperar the caller blocks for up to the stop's duration; otherwise the stop runs on a detached
// thread.
void App::desligar(bool esperar) {
  std::shared_ptr<Motor> m;
  {
    std::lock_guard l(mu);
    auto para = proximoEstado(estado, Gatilho::desligar, motor != nullptr);
    if (!para) return;
    estado = *para;
    m = std::move(motor);
    motor.reset();
  }
  if (esperar)
    pararMotor(std::move(m));
  else
    std::thread([self = shared_from_this(), m = std::move(m)] { self->pararMotor(m); }).detach();
}

void App::pararMotor(std::shared_ptr<Motor> m) {
  m->parar();  // up to 5 s, without the lock
  std::lock_guard l(mu);
  // From DESLIGANDO the parou row gives DESLIGADO, and the same value is the fallback.
  estado = proximoEstado(estado, Gatilho::parou).value_or(DESLIGADO);
  evento("info", "Desligado. O PC voltou para a internet normal.");
}

// The engine is stopped and waited for before the statistics are saved and the duplicator is
// closed.
void App::encerrar() {
  desligar(true);
  std::lock_guard l(mu);
  stats.salvar();
  if (dup) {
    dup->fechar();
    dup.reset();
  }
}

}  // namespace varsolin
