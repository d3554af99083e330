// The window in a process of its own: the shell's contract (apoio/linux/contrato_janela.h)
// through the socket to the window's process, which holds no capability; the program's
// side when that process dies or misbehaves; start-up messages shown there.
#include "plataforma/linux/janela_separada.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <map>
#include <sstream>
#include <thread>

#include "apoio/linux/contrato_janela.h"
#include "apoio/linux/tela.h"
#include "apoio/processo.h"
#include "base/arquivos.h"
#include "plataforma/janela.h"
#include "plataforma/linux/quadros.h"
#include "plataforma/sistema.h"

using namespace varsolin;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace teste {

struct NoProcessoDaJanela {
  static Resultado<std::shared_ptr<Janela>> criar(const OpcoesJanela& o) {
    separarJanela();
    return abrirJanela(o);
  }
  static constexpr bool limitaArgumentos = true;
};

INSTANTIATE_TYPED_TEST_SUITE_P(NoProcessoDaJanela, ContratoJanela, NoProcessoDaJanela);

}  // namespace teste

namespace {

std::string campoStatus(int pid, const std::string& campo) {
  std::istringstream linhas(lerArquivo("/proc/" + std::to_string(pid) + "/status").value_or(""));
  for (std::string l; std::getline(linhas, l);)
    if (l.starts_with(campo + ":")) {
      auto v = l.substr(campo.size() + 1);
      return v.substr(v.find_first_not_of(" \t"));
    }
  return "";
}

OpcoesJanela opcoes(const teste::PastaTemporaria& pasta) {
  OpcoesJanela o;
  o.dados = fs::path(pasta.caminho()) / "janela";
  o.titulo = "Varsolin";
  o.largura = 1000;
  o.altura = 720;
  return o;
}

class JanelaSeparada : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(teste::usarTelaDoProcesso()) << "Xvfb did not start";
    separarJanela();
    filho = linux_::pidDaJanela();
    ASSERT_GT(filho, 0);
    auto j = abrirJanela(opcoes(pasta));
    ASSERT_TRUE(j) << j.error().texto;
    janela = *j;
  }
  void TearDown() override {
    if (janela) janela->destruir();
    // destruir waited for the window's process.
    if (filho > 0) {
      EXPECT_NE(::kill(filho, 0), 0) << "the window's process outlived destruir";
    }
  }
  void rodar() { EXPECT_TRUE(teste::rodarComVigia(janela)) << "the loop was ended by the watchdog"; }

  teste::PastaTemporaria pasta;
  std::shared_ptr<Janela> janela;
  pid_t filho = -1;
};

TEST_F(JanelaSeparada, ProcessoDaJanelaSemNenhumaCapacidade) {
  // This test runs as root in CI: the child had every capability to give up.
  for (auto* conjunto : {"CapPrm", "CapEff", "CapInh", "CapAmb"})
    EXPECT_EQ(std::stoull(campoStatus(filho, conjunto), nullptr, 16), 0u) << conjunto;
  EXPECT_EQ(campoStatus(filho, "NoNewPrivs"), "1");
  EXPECT_EQ(campoStatus(filho, "PPid"), std::to_string(::getpid()));
}

// SIGTERM or SIGINT to the program ends its loop like the close button; the program
// lives on to shut down.
TEST_F(JanelaSeparada, SinalAoProgramaEncerraOLaco) {
  for (int sinal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(::strsignal(sinal));
    std::thread t([sinal] {
      std::this_thread::sleep_for(300ms);
      ::kill(::getpid(), sinal);
    });
    rodar();
    t.join();
  }
}

TEST_F(JanelaSeparada, ProcessoDaJanelaMortoEncerraOLaco) {
  janela->definirHtml("<!doctype html><body>ok</body>");
  std::thread t([this] {
    teste::telaDoProcesso().janela("Varsolin");
    ::kill(filho, SIGKILL);
  });
  rodar();
  t.join();
}

// A start-up message is a box in the window's process (started for it when there is
// none), and aviso returns when the player closes it; only a message that cannot be
// shown goes to standard error.
TEST(JanelaSeparadaAviso, CaixaNoProcessoDaJanelaAteOJogadorFechar) {
  ASSERT_TRUE(teste::usarTelaDoProcesso()) << "Xvfb did not start";
  std::atomic<bool> fechou = false;
  std::thread jogador([&] {
    auto id = teste::telaDoProcesso().janela("Varsolin");
    fechou = !id.empty() && teste::telaDoProcesso().pedirFechamento(id);
  });
  testing::internal::CaptureStderr();
  aviso("Não consegui criar a pasta /sem/acesso");
  auto erros = testing::internal::GetCapturedStderr();
  jogador.join();
  EXPECT_TRUE(fechou) << "no message box titled Varsolin";
  EXPECT_EQ(erros.find("/sem/acesso"), std::string::npos) << erros;
  EXPECT_GT(linux_::pidDaJanela(), 0);
}

// Without a display the window's process says so in the player's sentence.
TEST(JanelaSeparadaSemTela, FalhaChegaComAFraseDoJogador) {
  std::string antes = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  ::setenv("DISPLAY", ":4999.9", 1);
  ::unsetenv("WAYLAND_DISPLAY");
  separarJanela();
  if (!antes.empty()) ::setenv("DISPLAY", antes.c_str(), 1);
  teste::PastaTemporaria pasta;
  auto j = abrirJanela(opcoes(pasta));
  ASSERT_FALSE(j);
  EXPECT_TRUE(j.error().texto.starts_with("Não consegui abrir a janela. Não há tela gráfica disponível"))
      << j.error().texto;
}

// The window's process starts without the GL that a page drawn on the CPU never uses;
// a setting of the player's own stays.
TEST(JanelaSeparadaAmbiente, SemGlQueAPaginaNaoUsa) {
  struct {
    const char* doJogador;
    std::string esperado;
  } casos[] = {{nullptr, "disable"}, {"always", "always"}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.doJogador ? c.doJogador : "(none)");
    if (c.doJogador)
      ::setenv("GDK_GL", c.doJogador, 1);
    else
      ::unsetenv("GDK_GL");
    separarJanela();
    ::unsetenv("GDK_GL");
    pid_t pid = linux_::pidDaJanela();
    ASSERT_GT(pid, 0);
    // Read once the exec has happened: until then the child shows this process's environment.
    ASSERT_TRUE(teste::esperarAte([&] { return campoStatus(pid, "Name") == "varsolin-janela"; }));
    std::map<std::string, std::string> ambiente;
    std::istringstream bloco(lerArquivo("/proc/" + std::to_string(pid) + "/environ").value_or(""));
    for (std::string v; std::getline(bloco, v, '\0');)
      if (auto igual = v.find('='); igual != std::string::npos)
        ambiente[v.substr(0, igual)] = v.substr(igual + 1);
    EXPECT_EQ(ambiente["GDK_GL"], c.esperado);
    EXPECT_EQ(ambiente["WEBKIT_DISABLE_DMABUF_RENDERER"], "1");
    EXPECT_EQ(ambiente.count("PATH"), std::getenv("PATH") ? 1u : 0u)
        << "the rest of the environment goes along";
  }
}

// A window's process that misbehaves: the program ends the window and carries on,
// never reading more than one frame's worth. The stand-in speaks the frames itself.
TEST(JanelaSeparadaQuadros, QuadroRuimEncerraAJanelaEOProgramaSegue) {
  auto quadro = [](std::uint32_t n, char tipo, std::string dados) {
    std::string s(4, '\0');
    std::memcpy(s.data(), &n, 4);
    return s + tipo + dados;
  };
  auto certo = [&](char tipo, const std::string& dados) {
    return quadro(std::uint32_t(dados.size() + 1), tipo, dados);
  };
  struct Caso {
    const char* nome;
    std::string bytes;
  };
  const Caso casos[] = {
      {"length past the limit", quadro(0x7FFFFFFF, 'C', "{")},
      {"empty frame", quadro(0, 'C', "")},
      {"unknown type", certo('Z', "{}")},
      {"out of place (a creation answer)", certo('a', "")},
      {"call not JSON", certo('C', "{\"nome\":")},
      {"call without a name", certo('C', R"({"args":[]})")},
      {"name not a text", certo('C', R"({"nome":1,"args":[]})")},
      {"arguments not a list", certo('C', R"({"nome":"eco","args":{}})")},
      {"nested too deep",
       certo('C', R"({"nome":"eco","args":[)" + std::string(20000, '[') + std::string(20000, ']') + "]}")},
      {"cut short, then gone", quadro(100, 'C', "{\"nome\"")},
  };
  for (auto& c : casos) {
    SCOPED_TRACE(c.nome);
    int par[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, par), 0);
    linux_::adotarProcessoDaJanela(par[0], -1);
    std::string recebidos;  // the frame types the stand-in got, in order
    std::string respostaBoa;
    std::thread falso([&, fd = par[1]] {
      while (auto q = linux_::lerQuadro(fd, linux_::LIMITE_DO_PROGRAMA)) {
        recebidos += q->tipo;
        if (q->tipo == 'A') linux_::enviarQuadro(fd, 'a', "");
        if (q->tipo == 'R') {
          // One good call first: the channel works; then the bad frame.
          linux_::enviarQuadro(fd, 'C', R"({"nome":"eco","args":[7]})");
          auto r = linux_::lerQuadro(fd, linux_::LIMITE_DO_PROGRAMA);
          if (r) {
            recebidos += r->tipo;
            respostaBoa = r->dados;
          }
          [[maybe_unused]] auto n = ::send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL);
          if (std::string_view(c.nome).starts_with("cut short")) ::shutdown(fd, SHUT_WR);
        }
        if (q->tipo == 'D') break;
      }
      ::close(fd);
    });
    teste::PastaTemporaria pasta;
    auto j = abrirJanela(opcoes(pasta));
    ASSERT_TRUE(j) << j.error().texto;
    int ecos = 0;
    (*j)->vincular("eco", funcaoLigada([&](int n) {
                     ecos++;
                     return n * 2;
                   }));
    EXPECT_TRUE(teste::rodarComVigia(*j)) << "the loop went on after the bad frame";
    (*j)->destruir();
    falso.join();
    EXPECT_EQ(ecos, 1);
    EXPECT_EQ(respostaBoa, R"({"ok":true,"valor":14})");
    // Created, bound, run; then the end of the loop and the window's destruction.
    EXPECT_EQ(recebidos, "AVRrXD");
  }
}

}  // namespace
