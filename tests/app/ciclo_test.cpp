// The protection lifecycle: the state table and the start's attempts as plain rules,
// then the application object with the engine stand-in as its engine.
#include "app/ciclo.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "apoio/ambiente.h"
#include "apoio/processo.h"
#include "apoio/protecao.h"
#include "app/app.h"
#include "base/arquivos.h"
#include "base/log.h"
#include "base/sinal.h"
#include "motor/config.h"
#include "motor/motor.h"

using namespace varsolin;
using namespace std::chrono_literals;

// Checks all 48 combinations of 4 states, 6 triggers and both guard values against the table
// below. For example, LIGADO with morreu and a true guard gives DESLIGADO, while the same with a
// false guard gives nothing.
TEST(Ciclo, TabelaDeEstados) {
  using G = Gatilho;
  const std::string_view estados[] = {DESLIGADO, LIGANDO, LIGADO, DESLIGANDO};
  const G gatilhos[] = {G::ligar, G::pronto, G::falhou, G::desligar, G::parou, G::morreu};
  struct Mudanca {
    std::string_view de;
    G g;
    std::string_view para;
  } mudancas[] = {
      {DESLIGADO, G::ligar, LIGANDO},    {LIGANDO, G::pronto, LIGADO},      {LIGANDO, G::falhou, DESLIGADO},
      {LIGADO, G::desligar, DESLIGANDO}, {DESLIGANDO, G::parou, DESLIGADO}, {LIGADO, G::morreu, DESLIGADO},
  };
  // Every other combination, and every one whose guard fails, changes nothing.
  for (auto e : estados)
    for (auto g : gatilhos)
      for (bool guarda : {true, false}) {
        // Stays empty unless a listed change matches this state and trigger and the guard holds.
        std::optional<std::string_view> esperado;
        for (auto& m : mudancas)
          if (m.de == e && m.g == g && guarda) esperado = m.para;
        EXPECT_EQ(proximoEstado(e, g, guarda), esperado) << e << " " << int(g) << " " << guarda;
      }
}

namespace {

// One scripted start: what each attempt's start and wait give, and what was called.
struct Roteiro {
  std::vector<Resultado<int>> inicios;  // attempt n's start
  std::vector<Resultado<>> esperas;     // attempt n's wait
  std::vector<std::string> chamadas;

  // Runs tentarPartida with steps that record each call. n counts attempts, so attempt n reads
  // inicios[n] and esperas[n]; a script shorter than the attempts made throws from at() and fails
  // the test.
  Resultado<int> rodar() {
    PassosPartida<int> p;
    int n = 0;
    p.limpar = [&] { chamadas.push_back("limpar"); };
    p.iniciar = [&]() -> Resultado<int> {
      chamadas.push_back("iniciar");
      return inicios.at(n);
    };
    // Only the wait advances n, so a retry after a failed wait reads the next scripted entries.
    p.esperar = [&](int& m) {
      chamadas.push_back("esperar " + std::to_string(m));
      return esperas.at(n++);
    };
    // parar and falhaTun only record their calls; the cases check the order of those calls.
    p.parar = [&](int& m) { chamadas.push_back("parar " + std::to_string(m)); };
    p.falhaTun = [&](int t, const Erro& e) {
      chamadas.push_back("log " + std::to_string(t) + " " + e.texto);
    };
    return tentarPartida(p);
  }
};

}  // namespace

// Traces the retry rule. A failed wait is followed by parar, and only the adapter error is logged
// and retried, once. A second adapter failure is wrapped in the final text with the error in
// parentheses. Any other wait error, and any failed start, comes back unchanged, and a failed
// start gets no parar.
TEST(Ciclo, DuasTentativasSoPeloAdaptador) {
  const std::string tun = "o motor parou ao ligar: configure tun interface: Access is denied.";
  const std::string outro = "o adaptador virtual não apareceu a tempo";
  struct Caso {
    const char* nome;
    std::vector<Resultado<int>> inicios;
    std::vector<Resultado<>> esperas;
    Resultado<int> resultado;
    std::vector<std::string> chamadas;
  } casos[] = {
      {"ready at once", {1}, {{}}, 1, {"limpar", "iniciar", "esperar 1"}},
      {"tun interface once, then ready",
       {1, 2},
       {falha(tun), {}},
       2,
       {"limpar", "iniciar", "esperar 1", "parar 1", "log 1 " + tun, "limpar", "iniciar", "esperar 2"}},
      {"tun interface twice: the final text",
       {1, 2},
       {falha(tun), falha(tun + " 2")},
       falha("O Windows não deixou criar o adaptador do Varsolin. Reinicie o PC e tente de novo. (" + tun +
             " 2)"),
       {"limpar", "iniciar", "esperar 1", "parar 1", "log 1 " + tun, "limpar", "iniciar", "esperar 2",
        "parar 2", "log 2 " + tun + " 2"}},
      {"another error: no second attempt",
       {1},
       {falha(outro)},
       falha(outro),
       {"limpar", "iniciar", "esperar 1", "parar 1"}},
      {"the start fails: returned unchanged",
       {falha("exec: sem permissão")},
       {},
       falha("exec: sem permissão"),
       {"limpar", "iniciar"}},
      {"the second start fails",
       {1, falha("exec: x")},
       {falha(tun)},
       falha("exec: x"),
       {"limpar", "iniciar", "esperar 1", "parar 1", "log 1 " + tun, "limpar", "iniciar"}},
  };
  for (auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // chamadas starts empty, so each case sees only its own calls.
    Roteiro r{c.inicios, c.esperas, {}};
    auto res = r.rodar();
    // Values are compared only when both succeed and error texts only when both fail; a mismatch
    // in success already fails on this line.
    EXPECT_EQ(res.has_value(), c.resultado.has_value());
    if (res && c.resultado) {
      EXPECT_EQ(*res, *c.resultado);
    }
    if (!res && !c.resultado) {
      EXPECT_EQ(res.error().texto, c.resultado.error().texto);
    }
    EXPECT_EQ(r.chamadas, c.chamadas);
  }
}

namespace {

// The account the fixture's App uses; VigiaDeMotorSubstituidoNaoFazNada also builds a second
// engine configuration from it.
Conta contaDeTeste() {
  Conta c;
  c.Codigo = "ABCDEFGH";
  c.Nome = "Ana";
  c.ID = 7;
  c.Endereco = "10.66.0.2/32";
  c.ChaveServidor = "c2Vydmlkb3Itd2lyZWd1YXJkLWNoYXZlLXB1YmxpY2E=";
  c.token = {1, 2, 3, 4, 5, 6, 7, 8};
  return c;
}

bool contem(const std::string& s, std::string_view parte) { return s.find(parte) != std::string::npos; }

// The engine stamps its lines with the seconds since its start ("FATAL[0001]"), which a
// loaded machine moves: compare without them.
std::string semSegundos(const std::string& s) {
  // Any bracketed group of four digits becomes "[]": "FATAL[0001] x" and "FATAL[0000] x" both read
  // "FATAL[] x".
  static const std::regex segundos(R"(\[[0-9]{4}\])");
  return std::regex_replace(s, segundos, "[]");
}

// An application with an account whose engine is the stand-in (in the mode given)
// and whose wait for the adapter is the test's: it returns what `pronto` holds once
// `liberar` is set, so the test sees "ligando" as long as it likes.
class CicloApp : public testing::Test {
 protected:
  void SetUp() override {
    // The log starts before novoApp, so everything the App logs lands in the file that log()
    // reads.
    iniciarLog(fs::path(temp.caminho()) / "varsolin.log");
    // Start-up makes the data folder before the object exists; nothing later makes it.
    ASSERT_TRUE(criarPastas(fs::path(temp.caminho()) / "dados"));
    app = novoApp(fs::path(temp.caminho()) / "dados", {{0x7F000001, 9}, {0x7F000001, 10}});
    // Records the interface name asked about and answers with kitAntigo; a true answer ends the
    // start with ERRO_KIT_ANTIGO, as FalhasAoLigar checks.
    app->partida.interfaceExiste = [c = comum](std::string_view nome) {
      c->perguntado = std::string(nome);
      return c->kitAntigo;
    };
    app->partida.limparAdaptador = [] {};
    // Counts the start, then blocks on liberar. With esperaReal set it returns the engine's own
    // readiness wait, 30 seconds at most; otherwise it returns the scripted pronto.
    app->partida.esperarPronto = [c = comum](Motor& m) -> Resultado<> {
      c->iniciados++;
      c->liberar.esperar();
      if (c->esperaReal) return m.esperarPronto(30s);
      return c->pronto;
    };
    std::lock_guard l(app->mu);
    app->usarConta(contaDeTeste());
  }
  void TearDown() override {
    // liberar is set before encerrar so that a start still blocked in esperarPronto can finish
    // instead of waiting forever; encerrar itself does not wait for it.
    liberar.definir();
    app->encerrar();
    fecharLog();
  }
  std::string estado() {
    std::lock_guard l(app->mu);
    return app->estado;
  }
  bool chegaA(std::string_view e) {
    return teste::esperarAte([&] { return estado() == e; }, 30s);
  }
  // A copy of the shared pointer, so the test keeps the engine after the App drops it on desligar.
  std::shared_ptr<Motor> motor() {
    std::lock_guard l(app->mu);
    return app->motor;
  }
  // Each event as "Tipo Texto", in the App's own order, which the tests below expect newest first.
  std::vector<std::string> textos() {
    std::lock_guard l(app->mu);
    std::vector<std::string> r;
    for (auto& e : app->eventos) r.push_back(e.Tipo + " " + e.Texto);
    return r;
  }
  std::string log() const { return lerArquivo(fs::path(temp.caminho()) / "varsolin.log").value_or(""); }

  // Declared before app, so these are built first and destroyed after it: the App ends before its
  // folder is removed and the variable is restored.
  teste::ProtecaoIsolada protecao;
  teste::PastaTemporaria temp;
  std::unique_ptr<teste::Ambiente> modo =
      std::make_unique<teste::Ambiente>("VARSOLIN_SUBSTITUTO", "sem-adaptador");
  std::shared_ptr<App> app;
  // What the start task reads and writes. The task holds it too: a start that a test
  // leaves waiting goes on after the test (and this object) has ended.
  struct Comum {
    bool kitAntigo = false;
    std::string perguntado;
    // Atomic because the start task increments it while the test thread reads it.
    std::atomic<int> iniciados{0};
    Sinal liberar;
    bool esperaReal = false;
    // Default-constructed, which these tests use as a successful wait.
    Resultado<> pronto;
  };
  std::shared_ptr<Comum> comum = std::make_shared<Comum>();
  // These references are shorthand into comum for the tests. They must stay declared after comum:
  // members are initialized in declaration order, so above it they would bind through a null
  // pointer.
  bool& kitAntigo = comum->kitAntigo;
  std::string& perguntado = comum->perguntado;
  std::atomic<int>& iniciados = comum->iniciados;
  Sinal& liberar = comum->liberar;
  bool& esperaReal = comum->esperaReal;
  Resultado<>& pronto = comum->pronto;
};

}  // namespace

// Two ways to have nothing to start: an account whose duplicator was removed, and an App from an
// empty folder with no servers. The second also keeps erro and the event list empty.
TEST_F(CicloApp, LigarSemContaNaoFazNada) {
  {
    std::lock_guard l(app->mu);
    app->dup->fechar();
    app->dup.reset();
  }
  app->ligar();
  EXPECT_EQ(estado(), "desligado") << "an account without a duplicator cannot turn on";
  auto sem = novoApp(fs::path(temp.caminho()) / "outra", {});
  sem->ligar();
  std::lock_guard l(sem->mu);
  EXPECT_EQ(sem->estado, "desligado");
  EXPECT_TRUE(sem->erro.empty());
  EXPECT_TRUE(sem->eventos.empty());
}

TEST_F(CicloApp, LigarDesligarSemEsperar) {
  {
    std::lock_guard l(app->mu);
    // A leftover error, to show that an accepted ligar clears it.
    app->erro = "falha de antes";
  }
  auto antes = std::chrono::system_clock::now();
  app->ligar();
  {
    std::lock_guard l(app->mu);
    EXPECT_EQ(app->estado, "ligando");
    EXPECT_TRUE(app->erro.empty()) << "cleared by an accepted ligar";
    EXPECT_GE(app->ligadoEm, antes);
  }
  // Waits until the start task is blocked in esperarPronto before sending more requests.
  ASSERT_TRUE(teste::esperarAte([&] { return iniciados == 1; }));
  app->ligar();
  app->desligar(false);
  app->desligar(true);
  EXPECT_EQ(estado(), "ligando") << "neither a second ligar nor desligar cancels a start";
  liberar.definir();
  ASSERT_TRUE(chegaA("ligado"));
  EXPECT_EQ(iniciados, 1);
  EXPECT_EQ(perguntado, "quendrix");
  auto m = motor();
  ASSERT_TRUE(m);
  EXPECT_TRUE(teste::processoVivo(m->pid()));
  EXPECT_EQ(textos(), (std::vector<std::string>{"ok Ligado. Pode entrar no Tibia."}));
  app->ligar();
  EXPECT_EQ(estado(), "ligado");

  app->desligar(false);  // returns at once; a task stops the engine
  {
    std::lock_guard l(app->mu);
    EXPECT_TRUE(app->estado == "desligando" || app->estado == "desligado") << app->estado;
    // desligar(false) drops the engine pointer before it returns, even while the state is still
    // desligando.
    EXPECT_FALSE(app->motor);
  }
  ASSERT_TRUE(chegaA("desligado"));
  EXPECT_TRUE(m->fim.definido());
  EXPECT_TRUE(m->foiParado());
  // The watcher saw a requested stop: no "parou sozinho".
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(textos(), (std::vector<std::string>{"info Desligado. O PC voltou para a internet normal.",
                                                "ok Ligado. Pode entrar no Tibia."}));
  std::lock_guard l(app->mu);
  EXPECT_TRUE(app->erro.empty());
  EXPECT_TRUE(contem(log(), "evento: Ligado. Pode entrar no Tibia.")) << log();
}

TEST_F(CicloApp, DesligarEsperandoVoltaComOMotorParado) {
  liberar.definir();
  app->ligar();
  ASSERT_TRUE(chegaA("ligado"));
  auto m = motor();
  app->desligar(true);
  EXPECT_TRUE(m->fim.definido()) << "returns only once the engine has ended";
  EXPECT_EQ(estado(), "desligado");
  EXPECT_EQ(textos().front(), "info Desligado. O PC voltou para a internet normal.");
}

TEST_F(CicloApp, MotorQueMorreLigado) {
  liberar.definir();
  app->ligar();
  ASSERT_TRUE(chegaA("ligado"));
  auto m = motor();
  // Waits for the engine's start line, so the error text built from ultimaLinha has known content.
  ASSERT_TRUE(teste::esperarAte([&] { return contem(m->ultimaLinha(), "sing-box started"); }));
  teste::matar(m->pid());
  ASSERT_TRUE(chegaA("desligado"));
  std::lock_guard l(app->mu);
  EXPECT_FALSE(app->motor);
  // The error is "O motor parou sozinho: " followed by the last line the engine printed.
  EXPECT_EQ(app->erro, "O motor parou sozinho: " + m->ultimaLinha());
  EXPECT_TRUE(contem(app->erro, "sing-box started")) << app->erro;
  ASSERT_FALSE(app->eventos.empty());
  EXPECT_EQ(app->eventos.front().Texto, "O Varsolin desligou por um erro. Ligue de novo.");
  EXPECT_EQ(app->eventos.front().Tipo, "queda");
}

TEST_F(CicloApp, FalhasAoLigar) {
  struct Caso {
    const char* nome;
    bool kit;
    const char* modo;
    std::optional<Resultado<>> pronto;  // none: the real wait on the engine
    std::string erro;
  } casos[] = {
      {"the former kit is up", true, "sem-adaptador", Resultado<>{}, std::string(ERRO_KIT_ANTIGO)},
      {"the engine dies while starting", false, "silencioso", std::nullopt,
       "o motor parou ao ligar: sem mensagem"},
      {"the adapter fails twice", false, "falha-tun", std::nullopt,
       "O Windows não deixou criar o adaptador do Varsolin. Reinicie o PC e tente de novo. (o motor parou ao "
       "ligar: FATAL[0000] start service: start inbound/tun[tun]: configure tun interface: Access is "
       "denied.)"},
  };
  liberar.definir();
  // All cases share one App; each ends in desligado with an error, which the next accepted ligar
  // clears.
  for (auto& c : casos) {
    SCOPED_TRACE(c.nome);
    kitAntigo = c.kit;
    teste::Ambiente m("VARSOLIN_SUBSTITUTO", c.modo);
    esperaReal = !c.pronto;
    if (c.pronto) pronto = *c.pronto;
    app->ligar();
    ASSERT_TRUE(teste::esperarAte(
        [&] {
          std::lock_guard l(app->mu);
          return app->estado == "desligado" && !app->erro.empty();
        },
        30s));
    std::lock_guard l(app->mu);
    EXPECT_EQ(semSegundos(app->erro), semSegundos(c.erro));
    EXPECT_FALSE(app->motor);
    EXPECT_TRUE(app->eventos.empty());
    EXPECT_TRUE(contem(semSegundos(log()), "ligar: " + semSegundos(c.erro))) << log();
  }
  // The two attempt lines come from the falha-tun case, the only case that retries.
  EXPECT_TRUE(contem(log(), "adaptador falhou na tentativa 1: ")) << log();
  EXPECT_TRUE(contem(log(), "adaptador falhou na tentativa 2: ")) << log();
}

TEST_F(CicloApp, VigiaDeMotorSubstituidoNaoFazNada) {
  liberar.definir();
  app->ligar();
  ASSERT_TRUE(chegaA("ligado"));
  // A second engine that the App does not hold, built from another folder and the same account.
  auto velho =
      iniciarMotor(fs::path(temp.caminho()) / "outro", configMotor(contaDeTeste(), 9, false).value());
  ASSERT_TRUE(velho);
  teste::matar((*velho)->pid());
  // That engine is not app->motor, so its end leaves the state, erro, the events and the App's
  // engine as they were.
  app->vigiarMotor(*velho);  // returns once that engine has ended
  EXPECT_EQ(estado(), "ligado");
  EXPECT_EQ(textos().size(), 1u);
  std::lock_guard l(app->mu);
  EXPECT_TRUE(app->erro.empty());
  EXPECT_TRUE(app->motor);
}

TEST_F(CicloApp, EncerrarParaOMotorSalvaEFechaODuplicador) {
  liberar.definir();
  app->ligar();
  ASSERT_TRUE(chegaA("ligado"));
  auto m = motor();
  std::shared_ptr<Duplicador> dup;
  {
    std::lock_guard l(app->mu);
    dup = app->dup;
    // Two outages are recorded so the saved file can be checked for "quedas":2.
    app->stats.Mes = "2026-11";
    app->stats.Quedas = 2;
  }
  app->encerrar();
  EXPECT_TRUE(m->fim.definido());
  EXPECT_FALSE(teste::processoVivo(m->pid()));
  EXPECT_EQ(estado(), "desligado");
  EXPECT_TRUE(contem(lerArquivo(app->pasta / "estatisticas.json").value_or(""), R"("quedas":2)"));
  std::lock_guard l(app->mu);
  EXPECT_FALSE(app->dup);
}

TEST_F(CicloApp, EncerrarDuranteLigandoNaoEspera) {
  // liberar is never set here, so the start stays blocked in esperarPronto until TearDown releases
  // it.
  app->ligar();
  ASSERT_TRUE(teste::esperarAte([&] { return iniciados == 1; }));
  app->encerrar();  // would hang here if it waited for the start
  EXPECT_EQ(estado(), "ligando");
  // The statistics file is written even though the start never finished.
  EXPECT_TRUE(fs::exists(app->pasta / "estatisticas.json"));
}

TEST_F(CicloApp, TrocarCodigoLigadoDesligaAntes) {
  liberar.definir();
  app->ligar();
  ASSERT_TRUE(chegaA("ligado"));
  auto m = motor();
  {
    std::lock_guard l(app->mu);
    // Saved first, so the test can check that trocarCodigo deletes the file.
    ASSERT_TRUE(app->conta->salvar(app->pasta / "conta.json"));
  }
  app->trocarCodigo();
  EXPECT_TRUE(m->fim.definido()) << "the engine stopped before the account went";
  EXPECT_FALSE(teste::processoVivo(m->pid()));
  EXPECT_EQ(estado(), "desligado");
  EXPECT_EQ(textos().front(), "info Desligado. O PC voltou para a internet normal.");
  {
    std::lock_guard l(app->mu);
    EXPECT_FALSE(app->conta);
    EXPECT_FALSE(app->dup);
  }
  EXPECT_FALSE(fs::exists(app->pasta / "conta.json"));
  // A fresh App from the same folder confirms that no account is left on disk.
  auto depois = novoApp(app->pasta, {});
  std::lock_guard l(depois->mu);
  EXPECT_FALSE(depois->conta);
}
