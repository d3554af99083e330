// The console diagnostics "--teste-ping" and "--teste-proxy" of the program as built,
// after "--ativar", on a PC with three links (cable, Wi-Fi, mobile modem) and the relay
// stand-in on the built-in relay addresses, which live on the bench's internet side only.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <regex>

#include "apoio/bancada.h"
#include "apoio/linux/filhos.h"
#include "apoio/linux/processo_com_saida.h"
#include "apoio/linux/programa.h"
#include "apoio/linux/rele_de_fabrica.h"
#include "apoio/processo.h"
#include "base/json.h"
#include "motor/motor.h"
#include "rele_ficticio.h"

using namespace varsolin;
using namespace std::chrono_literals;

namespace {

const rele::Codigo ANA{"ABCDEFGH", "Ana Souza", 41, "5e171e1ac0ffee42", "10.66.0.41/32", "U0VSVklET1I="};
const char* const NOMES[] = {"Cabo de rede", "Wi-Fi", "Modem 4G/5G"};

std::vector<std::string> linhas(const std::string& t) {
  std::vector<std::string> r;
  size_t i = 0;
  while (i < t.size()) {
    auto f = t.find('\n', i);
    if (f == std::string::npos) f = t.size();
    r.push_back(t.substr(i, f - i));
    i = f + 1;
  }
  return r;
}

bool contem(const std::string& s, std::string_view parte) { return s.find(parte) != std::string::npos; }

// While it lives, orphans of our children become ours, so that a test can reap (and so
// see the end of) a grandchild whose parent died.
class Adotante {
 public:
  Adotante() { ok_ = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }
  ~Adotante() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

class Diagnosticos : public testing::Test {
 protected:
  void SetUp() override {
    using teste::Fingir;
    auto b = teste::bancadaComRele({{"cabo0", 30, true, false, Fingir::nada},
                                    {"wlan0", 10, true, false, Fingir::wifi},
                                    {"wwan0", 20, true, false, Fingir::modem}},
                                   {ANA});
    ASSERT_TRUE(b) << b.error().texto;
    bancada = std::move(b->bancada);
    rele = std::move(b->rele);
    auto ativar = teste::rodar(naPc({VARSOLIN_EXE, "--ativar", "ABCD-EFGH"}), a.vars());
    ASSERT_EQ(ativar.saida, "ativar: true <nil>\n") << ativar.erros;
  }

  std::vector<std::string> naPc(const std::vector<std::string>& args) const {
    return bancada->comando(bancada->pc(), args);
  }

  std::unique_ptr<teste::Bancada> bancada;
  std::unique_ptr<rele::ReleFicticio> rele;
  teste::AmbientePrograma a;
};

}  // namespace

TEST_F(Diagnosticos, TestePingUmaLinhaPorInternetAtiva) {
  auto r = teste::rodar(naPc({VARSOLIN_EXE, "--teste-ping"}), a.vars());
  EXPECT_EQ(r.status, 0) << r.erros;
  auto l = linhas(r.saida);
  ASSERT_EQ(l.size(), 3u) << r.saida << r.erros;
  const char* tipos[] = {"cabo", "wifi", "celular"};
  for (size_t i = 0; i < 3; i++) {
    std::smatch m;
    std::regex formato(
        R"(^(.+) \((10\.10\.\d+\.2), (\w+)\): (\w+), ping (-?\d+) ms, historico \[([-\d ]*)\]$)");
    ASSERT_TRUE(std::regex_match(l[i], m, formato)) << l[i];
    EXPECT_EQ(m[1], NOMES[i]) << l[i];
    EXPECT_EQ(m[3], tipos[i]) << l[i];
    EXPECT_EQ(m[4], "ativa") << l[i];
    EXPECT_GE(std::stoi(m[5]), 0) << l[i];
    EXPECT_FALSE(m[6].str().empty()) << l[i];
  }
}

TEST_F(Diagnosticos, TesteProxyMostraAsInternetsAtePararEOMotorMorreJunto) {
  Adotante adotante;
  ASSERT_TRUE(adotante.ok());
  const std::regex formato(R"(^(.+) (10\.10\.\d+\.2) (ativa|conectando|sem_resposta) ping=(-?\d+)$)");
  // Every link shows up "ativa" with a ping once the relay has answered.
  auto todasAtivas = [&](const std::string& s) {
    int ativas = 0;
    for (auto& l : linhas(s)) {
      std::smatch m;
      if (std::regex_match(l, m, formato) && m[3] == "ativa" && std::stoi(m[4]) >= 0) ativas++;
    }
    return ativas >= 3;
  };
  // Ctrl+C, and a stop from a service manager.
  for (int sinal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(::strsignal(sinal));
    teste::ProcessoComSaida p(naPc({VARSOLIN_EXE, "--teste-proxy"}), a.vars());
    auto saida = p.lerAte(todasAtivas, 30s);
    ASSERT_TRUE(todasAtivas(saida)) << saida << a.log();
    auto l = linhas(saida);
    EXPECT_EQ(l[0], "proxy em 127.0.0.1:2080; Ctrl+C para sair");
    // Rounds of three lines, each in the summary's order.
    for (size_t i = 1; i + 1 < l.size(); i++) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(l[i], m, formato)) << l[i];
      EXPECT_EQ(m[1], NOMES[(i - 1) % 3]) << saida;
    }

    // The engine runs the proxy form: no adapter, the local proxy listens.
    auto exe = a.pasta() / "motor" / EXECUTAVEL_MOTOR;
    auto motor = teste::filhoRodando(p.pid(), exe);
    ASSERT_TRUE(motor) << "no child running " << exe;
    auto config = lerJson(lerArquivo(exe.parent_path() / "config.json").value_or(""));
    ASSERT_TRUE(config);
    EXPECT_EQ((*config)["inbounds"][0]["type"], "mixed");
    EXPECT_EQ((*config)["route"]["final"], "jogo");
    bool escuta = false;
    ASSERT_TRUE(bancada->executar(bancada->pc(), [&] {
      int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in d{};
      d.sin_family = AF_INET;
      d.sin_port = htons(2080);
      d.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      escuta = ::connect(s, reinterpret_cast<sockaddr*>(&d), sizeof d) == 0;
      ::close(s);
    }));
    EXPECT_TRUE(escuta) << "nothing listens on 127.0.0.1:2080 in the PC";
    EXPECT_FALSE(contem(teste::rodar(naPc({"ip", "link"})).saida, std::string(NOME_ADAPTADOR)));

    // The signal ends the program at once, and the engine dies with it.
    auto st = p.sinalizar(sinal, 5s);
    ASSERT_TRUE(st) << "still running after the signal";
    EXPECT_TRUE(WIFSIGNALED(*st) && WTERMSIG(*st) == sinal) << *st;
    int stMotor = 0;
    if (!teste::esperarAte([&] { return ::waitpid(*motor, &stMotor, WNOHANG) == *motor; }, 5s)) {
      ADD_FAILURE() << "the engine outlived the program";
      // It is ours now (we adopted it): end it here rather than leave it running.
      ::kill(*motor, SIGKILL);
      ::waitpid(*motor, &stMotor, 0);
      continue;
    }
    EXPECT_TRUE(WIFSIGNALED(stMotor) && WTERMSIG(stMotor) == SIGKILL) << stMotor;
  }
}

TEST_F(Diagnosticos, TesteProxyFalhaComStatus1) {
  struct {
    const char* caso;
    bool bloquearMotor;      // a file where the engine's folder goes
    const char* substituto;  // the engine stand-in's way of failing
    const char* noLog;
    bool proxyAnunciado;
  } casos[] = {
      {"no engine folder", true, "", " extraindo o motor: ", false},
      {"engine refuses the document", false, "recusar", " o motor parou: FATAL[0000] decode config at ",
       true},
  };
  for (auto& c : casos) {
    SCOPED_TRACE(c.caso);
    std::error_code ec;
    fs::remove_all(a.pasta() / "motor", ec);
    if (c.bloquearMotor) {
      ASSERT_TRUE(escreverArquivo(a.pasta() / "motor", "no lugar da pasta"));
    }
    auto vars = a.vars();
    vars["VARSOLIN_SUBSTITUTO"] = c.substituto;
    auto r = teste::rodar(naPc({VARSOLIN_EXE, "--teste-proxy"}), vars, 30s);
    EXPECT_EQ(r.status, 1) << r.saida << r.erros;
    // The engine's end is seen within a 2 s round; a slow start may let one round print.
    if (c.proxyAnunciado)
      EXPECT_TRUE(r.saida.starts_with("proxy em 127.0.0.1:2080; Ctrl+C para sair\n")) << r.saida;
    else
      EXPECT_EQ(r.saida, "");
    EXPECT_TRUE(contem(a.log(), c.noLog)) << a.log();
    fs::remove(a.pasta() / "motor", ec);
  }
}
