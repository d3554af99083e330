#include "motor/motor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "apoio/ambiente.h"
#include "apoio/processo.h"
#include "base/arquivos.h"
#include "base/log.h"
#include "motor/config.h"

using namespace varsolin;
using namespace std::chrono_literals;
using relogio = std::chrono::steady_clock;

namespace {

// A data folder and a log file of each test's own; the engine stand-in's behaviour is
// chosen through the environment it inherits.
class MotorTeste : public testing::Test {
 protected:
  // Each test logs to its own file, so log() sees only that test's lines.
  void SetUp() override { iniciarLog(arquivoLog()); }
  void TearDown() override { fecharLog(); }

  fs::path pasta() const { return fs::path(temp.caminho()) / "dados"; }
  fs::path exe() const { return pastaDoMotor(pasta()) / EXECUTAVEL_MOTOR; }
  fs::path arquivoLog() const { return fs::path(temp.caminho()) / "varsolin.log"; }
  std::string log() const { return lerArquivo(arquivoLog()).value_or(""); }
  std::string documento() const {
    Conta c;
    c.Endereco = "10.66.0.2/32";
    c.ChaveServidor = "c2Vydmlkb3Itd2lyZWd1YXJkLWNoYXZlLXB1YmxpY2E=";
    // value() throws if configMotor fails, and the exception fails the test.
    return configMotor(c, 40123, false).value();
  }
  std::shared_ptr<Motor> iniciar(const std::string& modo) {
    teste::Ambiente m("VARSOLIN_SUBSTITUTO", modo);
    auto r = iniciarMotor(pasta(), documento());
    EXPECT_TRUE(r) << (r ? "" : r.error().texto);
    // The failure is recorded above, and nullptr lets each caller stop at its own ASSERT_TRUE(m).
    return r ? *r : nullptr;
  }

  teste::PastaTemporaria temp;
};

bool contem(const std::string& s, std::string_view parte) { return s.find(parte) != std::string::npos; }

}  // namespace

TEST_F(MotorTeste, GzipInvalidoNaoDeixaExecutavel) {
  // Eight bytes that are not gzip, handed over as the embedded engine.
  const unsigned char lixo[] = {'n', 'a', 'o', ' ', 'g', 'z', 'i', 'p'};
  std::error_code ec;
  fs::remove(exe(), ec);  // Windows: the engine folder is the machine's, shared by the tests
  auto r = iniciarMotor(pasta(), documento(), lixo);
  ASSERT_FALSE(r);
  // The prefix names the step, then the decoder's own error follows.
  EXPECT_TRUE(r.error().texto.starts_with("extraindo o motor: gzip: ")) << r.error().texto;
  EXPECT_FALSE(fs::exists(exe()));
}

TEST_F(MotorTeste, ConfiguracaoArgumentosEParada) {
  auto m = iniciar("sem-adaptador");
  ASSERT_TRUE(m);
  EXPECT_EQ(lerArquivo(pastaDoMotor(pasta()) / "config.json").value_or("?"), documento());
  // The stand-in refuses any other command line, so this line proves the five arguments.
  ASSERT_TRUE(teste::esperarAte([&] { return contem(m->ultimaLinha(), "sing-box started"); }));
  // job is set while the engine runs and is cleared by parar.
  EXPECT_TRUE(m->job);
  EXPECT_FALSE(m->foiParado());

  m->parar();
  EXPECT_TRUE(m->foiParado());
  // fim is set once the engine's exit has been seen.
  EXPECT_TRUE(m->fim.definido());
  EXPECT_FALSE(m->job);
  EXPECT_FALSE(teste::processoVivo(m->pid()));
  auto l = log();
  EXPECT_TRUE(contem(l, "motor: INFO[0000] sing-box started\n")) << l;
  EXPECT_TRUE(contem(l, "motor saiu: ")) << l;
}

// silencioso exits with no output, which yields a fixed message; the other two modes print a FATAL
// line, matched by prefix and by part.
TEST_F(MotorTeste, FalhasAoLigar) {
  struct {
    const char* modo;
    const char* erroEsperado;  // exact, or a part when parcial
    bool parcial;
  } casos[] = {
      {"silencioso", "o motor parou ao ligar: sem mensagem", false},
      {"falha-tun", "tun interface", true},
      {"recusar", "decode config at ", true},
  };
  for (auto& c : casos) {
    auto m = iniciar(c.modo);
    ASSERT_TRUE(m) << c.modo;
    auto r = m->esperarPronto(30s);
    ASSERT_FALSE(r) << c.modo;
    const auto& texto = r.error().texto;
    if (c.parcial) {
      EXPECT_TRUE(texto.starts_with("o motor parou ao ligar: FATAL")) << texto;
      EXPECT_TRUE(contem(texto, c.erroEsperado)) << texto;
    } else {
      EXPECT_EQ(texto, c.erroEsperado);
    }
    // Only the adapter failure carries the text that earns a second attempt.
    EXPECT_EQ(contem(texto, "tun interface"), std::string_view(c.modo) == "falha-tun") << texto;
    // An engine that failed on its own was not stopped.
    EXPECT_FALSE(m->foiParado()) << c.modo;
    // The same log keeps growing through the loop, so each check also sees lines from earlier
    // cases.
    EXPECT_TRUE(contem(log(), "motor saiu: exit status 1")) << c.modo;
  }
}

TEST_F(MotorTeste, AdaptadorQueNaoAparece) {
  auto m = iniciar("sem-adaptador");
  ASSERT_TRUE(m);
  // With 0ms the adapter is looked for once; with 600ms it is waited for. Both give the same
  // timeout text.
  for (auto limite : {0ms, 600ms}) {
    auto r = m->esperarPronto(limite);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().texto, "o adaptador virtual não apareceu a tempo");
  }
  // A readiness timeout leaves the engine running.
  EXPECT_FALSE(m->fim.definido());
  m->parar();
}

TEST_F(MotorTeste, GuardaAsUltimasVinteLinhas) {
  teste::Ambiente linhas("VARSOLIN_SUBSTITUTO_LINHAS", "25");
  auto m = iniciar("silencioso");
  ASSERT_TRUE(m);
  ASSERT_TRUE(m->fim.esperarPor(30s));
  std::deque<std::string> esperadas;
  for (int i = 6; i <= 25; i++) esperadas.push_back("linha " + std::to_string(i));
  EXPECT_EQ(m->ultimas(), esperadas);
  EXPECT_EQ(m->ultimaLinha(), "linha 25");
  auto l = log();
  EXPECT_TRUE(contem(l, "motor: linha 1\n")) << "every line is logged";
}

// ultimas keeps each line as written, minus the \r and \n, blanks included. ultimaLinha is the
// last non-blank line trimmed, or sem mensagem when there is none. For example, "  a de verdade
// \t" is followed only by blanks, so the answer is a de verdade.
TEST_F(MotorTeste, LinhasEmBrancoRetornoDeCarroEFimSemQuebra) {
  struct {
    const char* nome;
    const char* texto;
    std::deque<std::string> ultimas;
    const char* ultimaLinha;
  } casos[] = {
      {"blank lines last",
       "primeira\r\n  a de verdade \t\r\n\r\n   \n",
       {"primeira", "  a de verdade \t", "", "   "},
       "a de verdade"},
      {"last line without line feed", "um\nsem fim", {"um", "sem fim"}, "sem fim"},
      {"only blanks", " \n\t\n", {" ", "\t"}, "sem mensagem"},
  };
  for (auto& c : casos) {
    teste::Ambiente texto("VARSOLIN_SUBSTITUTO_TEXTO", c.texto);
    auto m = iniciar("silencioso");
    ASSERT_TRUE(m);
    ASSERT_TRUE(m->fim.esperarPor(30s));
    EXPECT_EQ(m->ultimas(), c.ultimas) << c.nome;
    EXPECT_EQ(m->ultimaLinha(), c.ultimaLinha) << c.nome;
  }
}

// MAX_LINHA_MOTOR + 100 bytes come out as one full piece, then a piece of 100.
TEST_F(MotorTeste, LinhaLongaEmPedacos) {
  // A line over 64 KiB is cut, and the pipe keeps draining.
  teste::Ambiente longa("VARSOLIN_SUBSTITUTO_LONGA", std::to_string(MAX_LINHA_MOTOR + 100));
  teste::Ambiente depois("VARSOLIN_SUBSTITUTO_TEXTO", "depois\n");
  auto m = iniciar("silencioso");
  ASSERT_TRUE(m);
  ASSERT_TRUE(m->fim.esperarPor(30s));
  auto u = m->ultimas();
  ASSERT_EQ(u.size(), 3u);
  EXPECT_EQ(u[0], std::string(MAX_LINHA_MOTOR, 'x'));
  EXPECT_EQ(u[1], std::string(100, 'x'));
  EXPECT_EQ(u[2], "depois");
}

// The engine has already exited, so parar must not spend its grace period on it.
TEST_F(MotorTeste, PararMotorQueJaSaiuVoltaLogo) {
  auto m = iniciar("silencioso");
  ASSERT_TRUE(m);
  ASSERT_TRUE(m->fim.esperarPor(30s));
  auto t0 = relogio::now();
  m->parar();
  auto levou = relogio::now() - t0;
  // Not the 5-second wait.
  EXPECT_LT(levou, 3s);
  EXPECT_FALSE(m->job);
  EXPECT_TRUE(m->foiParado());
}

// An outside kill ends the engine, but it is not a requested stop.
TEST_F(MotorTeste, MorteNaoEParada) {
  auto m = iniciar("sem-adaptador");
  ASSERT_TRUE(m);
  ASSERT_TRUE(teste::esperarAte([&] { return contem(m->ultimaLinha(), "sing-box started"); }));
  teste::matar(m->pid());
  ASSERT_TRUE(m->fim.esperarPor(30s));
  EXPECT_FALSE(m->foiParado());
}

// teimoso ignores the stop request, so only closing the job ends it.
TEST_F(MotorTeste, JobTerminaMotorQueIgnoraOPedido) {
  auto m = iniciar("teimoso");
  ASSERT_TRUE(m);
  ASSERT_TRUE(teste::esperarAte([&] { return contem(m->ultimaLinha(), "sing-box started"); }));
  m->parar();  // waits the 5 seconds, then closes the job
  EXPECT_TRUE(m->fim.esperarPor(30s));
  EXPECT_FALSE(teste::processoVivo(m->pid()));
}

TEST_F(MotorTeste, SobreviveAoFioQueIniciouEMorreComOProcesso) {
  // The helper starts the engine from a thread that ends at once, writes the engine's
  // pid and then waits to be killed.
  teste::Processo ajudante({VARSOLIN_AJUDANTE_MOTOR, pasta().string()},
                           {{"VARSOLIN_SUBSTITUTO", "sem-adaptador"}});
  auto arquivoPid = pasta() / "pid-motor";
  ASSERT_TRUE(teste::esperarAte([&] { return fs::exists(arquivoPid); }, 30s));
  // A missing file reads as 0, which fails the check below.
  int pid = std::stoi(lerArquivo(arquivoPid).value_or("0"));
  ASSERT_GT(pid, 0);
  // A second after the helper's starting thread has ended.
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(teste::processoVivo(pid)) << "the engine died with the thread that started it";

  teste::matar(ajudante.pid());
  auto t0 = relogio::now();
  EXPECT_TRUE(teste::esperarAte([&] { return !teste::processoVivo(pid); }, 10s));
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(relogio::now() - t0).count();
  // The delay is printed for information only and is not asserted.
  std::printf("engine gone %lld ms after its parent was killed\n", static_cast<long long>(ms));
}

// A path that does not exist fails at start with naoExiste. executar runs the program to the end
// and gathers its output; the unknown command gives exit status 2 and a usage text.
TEST(Processo, FalhaAoIniciarEExecucao) {
  auto p = Processo::iniciar(fs::path(VARSOLIN_SUBSTITUTO).parent_path() / "nao-existe", {});
  ASSERT_FALSE(p);
  EXPECT_TRUE(p.error().naoExiste()) << p.error().texto;

  // Both streams, the exit status as text.
  auto r = executar(VARSOLIN_SUBSTITUTO, {"versao"});
  ASSERT_TRUE(r.erro);
  EXPECT_EQ(r.erro->texto, "exit status 2");
  EXPECT_TRUE(contem(r.saida, "uso: motor-substituto run")) << r.saida;
}

// Started here without iniciarMotor, so no job exists until jobMataJunto makes one.
TEST_F(MotorTeste, FecharOJobTerminaOProcesso) {
  ASSERT_TRUE(criarPastas(pasta()));
  auto cfg = pasta() / "config.json";
  ASSERT_TRUE(escreverArquivo(cfg, documento()));
  teste::Ambiente m("VARSOLIN_SUBSTITUTO", "teimoso");
  auto p = Processo::iniciar(VARSOLIN_SUBSTITUTO,
                             {"run", "-c", cfg.string(), "-D", pasta().string(), "--disable-color"});
  ASSERT_TRUE(p) << p.error().texto;
  (*p)->fecharEscrita();
  auto job = jobMataJunto(**p);
  ASSERT_TRUE(job) << job.error().texto;
  EXPECT_TRUE(teste::processoVivo((*p)->pid()));
  // The stand-in never ends by itself in this mode: only the job can end it.
  job->fechar();
  // Closing the job must end the process within ten seconds.
  EXPECT_TRUE(teste::esperarAte([&] { return !teste::processoVivo((*p)->pid()); }, 10s));
  (*p)->esperar();
}
