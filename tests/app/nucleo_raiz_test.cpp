// The program as built, started with "--ligar" on a PC with two links (cable and Wi-Fi),
// the relay stand-in on the built-in relay addresses of the bench's internet side and
// the embedded engine stand-in: what the log and the data folder show of protection,
// drops, server changes, an engine that dies and a stop on request.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>

#include "apoio/ambiente.h"
#include "apoio/bancada.h"
#include "apoio/linux/filhos.h"
#include "apoio/linux/programa.h"
#include "apoio/linux/rele_de_fabrica.h"
#include "apoio/processo.h"
#include "apoio/tela_programa.h"
#include "motor/motor.h"
#include "rele_ficticio.h"

using namespace varsolin;
using namespace std::chrono_literals;

namespace {

const rele::Codigo ANA{"ABCDEFGH",         "Ana Souza",     41,
                       "5e171e1ac0ffee42", "10.66.0.41/32", "c2Vydmlkb3Itd2lyZWd1YXJkLWNoYXZlLXB1YmxpY2E="};

bool contem(const std::string& s, std::string_view parte) { return s.find(parte) != std::string::npos; }

class Nucleo : public testing::Test {
 protected:
  void SetUp() override {
    using teste::Fingir;
    auto b = teste::bancadaComRele(
        {{"cabo0", 10, true, false, Fingir::nada}, {"wlan0", 20, true, false, Fingir::wifi}}, {ANA});
    ASSERT_TRUE(b) << b.error().texto;
    bancada = std::move(b->bancada);
    rele = std::move(b->rele);
    auto ativar = teste::rodar(naPc({VARSOLIN_EXE, "--ativar", "ABCD-EFGH"}), a.vars());
    ASSERT_EQ(ativar.saida, "ativar: true <nil>\n") << ativar.erros;
  }

  std::vector<std::string> naPc(const std::vector<std::string>& args) const {
    return bancada->comando(bancada->pc(), args);
  }
  bool noLog(std::string_view parte, std::chrono::seconds limite = 30s) {
    return teste::esperarAte([&] { return contem(a.log(), parte); }, limite);
  }
  std::string estatisticas() const { return lerArquivo(a.pasta() / "estatisticas.json").value_or(""); }
  fs::path exeMotor() const { return a.pasta() / "motor" / EXECUTAVEL_MOTOR; }

  std::unique_ptr<teste::Bancada> bancada;
  std::unique_ptr<rele::ReleFicticio> rele;
  teste::AmbientePrograma a;
};

}  // namespace

TEST_F(Nucleo, LigaContaQuedaETrocaEDesligaPorErro) {
  teste::Processo p(naPc({VARSOLIN_EXE, "--ligar"}), teste::comTela(a.vars()));
  ASSERT_TRUE(noLog("evento: Ligado. Pode entrar no Tibia.")) << a.log();
  auto motor = teste::filhoRodando(p.pid(), exeMotor());
  ASSERT_TRUE(motor) << "no engine child";
  // Both links answer the relay well before protection comes on (3 s after start, plus
  // the start); give the pings a few more rounds all the same.
  std::this_thread::sleep_for(3s);

  ASSERT_TRUE(bancada->cortar(0));
  ASSERT_TRUE(noLog("evento: Cabo de rede caiu. Você continuou pelo Wi-Fi.")) << a.log();
  EXPECT_TRUE(contem(estatisticas(), R"("quedas":1,)")) << estatisticas();
  ASSERT_TRUE(bancada->restaurar(0));
  ASSERT_TRUE(noLog("evento: Cabo de rede conectada.")) << a.log();

  rele->silenciar(0, true);
  ASSERT_TRUE(noLog("evento: O jogo passou do servidor 1 para o servidor 2.")) << a.log();
  EXPECT_TRUE(contem(estatisticas(), R"("trocas":1})")) << estatisticas();
  auto log = a.log();
  EXPECT_EQ(log.find(" caiu"), log.rfind(" caiu")) << "a silent server is no drop while the other answers\n"
                                                   << log;

  ASSERT_EQ(::kill(*motor, SIGKILL), 0);
  ASSERT_TRUE(noLog("evento: O Varsolin desligou por um erro. Ligue de novo.")) << a.log();
  EXPECT_TRUE(noLog("motor saiu: ")) << a.log();
  EXPECT_EQ(p.terminar(), 0);
  EXPECT_TRUE(contem(estatisticas(), R"("quedas":1,)")) << estatisticas();
}

TEST_F(Nucleo, SigtermParaOMotorSalvaESaiComZero) {
  teste::Processo p(naPc({VARSOLIN_EXE, "--ligar"}), teste::comTela(a.vars()));
  ASSERT_TRUE(noLog("evento: Ligado. Pode entrar no Tibia.")) << a.log();
  auto motor = teste::filhoRodando(p.pid(), exeMotor());
  ASSERT_TRUE(motor) << "no engine child";
  ASSERT_TRUE(fs::exists(a.pasta() / "estatisticas.json")) << "the first pass saves";
  // Removed now, so only the shutdown's save can bring it back (the loop saves every 60 s).
  ASSERT_TRUE(apagarArquivo(a.pasta() / "estatisticas.json"));
  auto antes = std::chrono::steady_clock::now();
  EXPECT_EQ(p.terminar(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - antes, 10s);
  EXPECT_TRUE(teste::esperarAte([&] { return !teste::processoVivo(*motor); }, 5s))
      << "the engine outlived the program";
  EXPECT_TRUE(contem(estatisticas(), R"("mes":")")) << estatisticas();
  EXPECT_TRUE(contem(a.log(), "evento: Desligado. O PC voltou para a internet normal.")) << a.log();
  EXPECT_TRUE(contem(a.log(), "motor saiu: ")) << a.log();
}
