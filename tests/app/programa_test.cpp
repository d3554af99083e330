// The program itself, started as a player would start it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "apoio/conta_de_teste.h"
#include "apoio/processo.h"
#include "apoio/protecao.h"
#include "apoio/tela_programa.h"
#include "base/arquivos.h"
#include "base/configuracao.h"

using namespace varsolin;

namespace {
constexpr const char* JA_ABERTO = " iniciando\nO Varsolin já está aberto.\n";

struct Ambiente {
  teste::PastaTemporaria dados, execucao;
  std::map<std::string, std::string> vars() const {
    return {{"LOCALAPPDATA", dados.caminho()},
            {"XDG_RUNTIME_DIR", execucao.caminho()},
            {"DISPLAY", ""},
            {"WAYLAND_DISPLAY", ""}};
  }
  fs::path log() const { return fs::path(dados.caminho()) / "Varsolin" / "varsolin.log"; }
  bool iniciou() const { return lerArquivo(log()).value_or("").find("iniciando") != std::string::npos; }
};

// Stopped on request, or ended by force where the system cannot ask (checked alone below).
bool saiuLimpo(int status) { return status == 0 || status == teste::Processo::semPedido; }

#define PRECISA_DA_JANELA()                                                               \
  if (!teste::janelaAbre())                                                               \
  GTEST_SKIP() << "no WebView2 runtime here: a normal start shows its message and exits " \
                  "(Programa.SemRuntimeDaJanela)"
}  // namespace

TEST(Programa, SegundaInstanciaRecusadaSemAfetarAPrimeira) {
  PRECISA_DA_JANELA();
  Ambiente a;
  teste::Processo primeiro(teste::semRede({VARSOLIN_EXE}), teste::comTela(a.vars()));
  ASSERT_TRUE(teste::esperarAte([&] { return a.iniciou(); }));
  // No display for the second: its message goes to standard error.
  auto segundo = teste::rodar(teste::semRede({VARSOLIN_EXE}), a.vars());
  EXPECT_EQ(segundo.status, 0);
  EXPECT_TRUE(segundo.erros.ends_with(JA_ABERTO)) << segundo.erros;
  EXPECT_TRUE(primeiro.vivo());
  // The diagnostics need the lock too; the administrative actions do not.
  EXPECT_TRUE(teste::rodar({VARSOLIN_EXE, "--teste-ping"}, a.vars()).erros.ends_with(JA_ABERTO));
  EXPECT_TRUE(saiuLimpo(primeiro.terminar()));
  EXPECT_FALSE(primeiro.vivo());
}

TEST(Programa, PedidoDeSaidaTerminaComZero) {
  PRECISA_DA_JANELA();
  Ambiente a;
  teste::Processo p(teste::semRede({VARSOLIN_EXE}), teste::comTela(a.vars()));
  // A window watches for the request from its creation on (its web folder appears then).
  ASSERT_TRUE(teste::esperarAte([&] { return a.iniciou() && fs::exists(a.log().parent_path() / "janela"); }));
  int status = p.terminar();
  if (status == teste::Processo::semPedido)
    GTEST_SKIP() << "this system cannot ask the program to stop (no window to close)";
  EXPECT_EQ(status, 0);
}

TEST(Programa, AtualizadoEsperaPelaInstanciaAntiga) {
  PRECISA_DA_JANELA();
  Ambiente a;
  auto primeiro = std::make_unique<teste::Processo>(teste::semRede({VARSOLIN_EXE}), teste::comTela(a.vars()));
  ASSERT_TRUE(teste::esperarAte([&] { return a.iniciou(); }));
  teste::Processo novo(teste::semRede({VARSOLIN_EXE, "--atualizado"}), teste::comTela(a.vars()));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_TRUE(novo.vivo()) << "the new version waits for the old one instead of giving up";
  primeiro->terminar();
  // The new one takes the lock and keeps running as the only instance. The probe is a
  // diagnostic, which needs the lock too but ends by itself when it gets it.
  EXPECT_TRUE(teste::esperarAte(
      [&] {
        return teste::rodar({VARSOLIN_EXE, "--teste-ping"}, a.vars()).erros.ends_with(JA_ABERTO);
      },
      std::chrono::seconds(30)));
  EXPECT_TRUE(novo.vivo());
  EXPECT_TRUE(saiuLimpo(novo.terminar()));
}

TEST(Programa, PastaQueNaoPodeSerCriada) {
  Ambiente a;
  ASSERT_TRUE(escreverArquivo(fs::path(a.dados.caminho()) / "Varsolin", "um arquivo no caminho"));
  auto r = teste::rodar(teste::semRede({VARSOLIN_EXE}), a.vars());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.erros,
            "Não consegui criar a pasta " + (fs::path(a.dados.caminho()) / "Varsolin").string() + "\n");
}

TEST(Programa, TextoRedirecionadoEmUtf8) {
  // A user folder with accents, and output into a pipe: the message and the path arrive as
  // UTF-8 bytes (on a Windows console they would be written as UTF-16 instead).
  Ambiente a;
  const char* nome = "A\xc3\xa7\xc3\xa3o";  // "Ação"
  auto base = a.dados.pasta() / fs::path(std::u8string(reinterpret_cast<const char8_t*>(nome)));
  ASSERT_TRUE(criarPastas(base));
  ASSERT_TRUE(escreverArquivo(base / "Varsolin", "um arquivo no caminho"));
  std::string sep(1, char(fs::path::preferred_separator));
  std::string texto = a.dados.caminho() + sep + nome;
  auto vars = a.vars();
  vars["LOCALAPPDATA"] = texto;
  auto r = teste::rodar({VARSOLIN_EXE}, vars);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.erros, "N\xc3\xa3o consegui criar a pasta " + texto + sep + "Varsolin\n");
}

TEST(Programa, DiagnosticosSemConta) {
  for (const char* opcao : {"--teste-ping", "--teste-proxy"}) {
    Ambiente a;
    auto r = teste::rodar({VARSOLIN_EXE, opcao}, a.vars());
    EXPECT_EQ(r.status, 0) << opcao;
    EXPECT_EQ(r.saida, "ative antes com --ativar CODIGO\n") << opcao;
  }
}

TEST(Programa, SemRuntimeDaJanela) {
  if (teste::janelaAbre()) GTEST_SKIP() << "the window opens here";
  // With an account, as a player who has used it before: the message, then a clean exit.
  teste::ProtecaoIsolada protecao;
  Ambiente a;
  auto pasta = fs::path(a.dados.caminho()) / "Varsolin";
  ASSERT_TRUE(criarPastas(pasta));
  ASSERT_TRUE(teste::contaDeTeste().salvar(pasta / "conta.json"));
  // Given a display (scripts/testar.sh gives wine one for this test), the window opens
  // and WebView2 is what fails; without one, the window itself cannot be made.
  auto vars = a.vars();
  vars.erase("DISPLAY");
  const char* display = std::getenv("DISPLAY");
  bool tela = display && *display;
  auto r = teste::rodar({VARSOLIN_EXE}, vars, std::chrono::seconds(60));
  EXPECT_EQ(r.status, 0);
  auto log = lerArquivo(a.log()).value_or("");
  EXPECT_NE(log.find(tela ? "janela: WebView2 indisponivel" : "janela: "), std::string::npos) << log;
  // Tasks already running (the account's duplicator) may log after the message.
  EXPECT_NE(r.erros.find("Não consegui abrir a janela. Instale o Microsoft Edge WebView2 Runtime:\n" +
                         std::string(configuracao::downloadWebView2) + "\n"),
            std::string::npos)
      << r.erros;
  EXPECT_TRUE(fs::exists(pasta / "conta.json")) << "the account stays";
}
