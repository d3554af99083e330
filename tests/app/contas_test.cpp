// Log-in, sign-up, attaching a log-in and sign-out of the application object, against
// the account-service stand-in (real client, real TLS) and a small enrolment responder
// as the relay.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "apoio/conta_ficticia.h"
#include "apoio/processo.h"
#include "apoio/protecao.h"
#include "apoio/respondedor.h"
#include "app/app.h"
#include "base/arquivos.h"
#include "base/log.h"
#include "conta/servico.h"

using namespace varsolin;
using namespace std::chrono_literals;

namespace {

// The stand-in's ports, in this order.
enum Porta {
  normal,
  comAviso,
  recusar,
  pagina502,
  erro401,
  erro200,
  erro500,
  forma,
  utf8,
  enorme,
  infinito,
  lento,
  devagar
};
// Each name sits at the same position as its Porta value, so MODOS[comAviso] is "aviso" and
// MODOS[erro401] is "erro401". The account service is built with this list, and usar() turns a
// Porta into a base address through servico->base(p), so a new port needs its mode string added at
// the matching position.
const std::vector<std::string> MODOS = {"normal",   "aviso",   "recusar", "pagina502", "erro401",
                                        "erro200",  "erro500", "forma",   "utf8",      "enorme",
                                        "infinito", "lento",   "devagar"};

// Both passwords are searched for in the log and in erroAtivacao after each case, so neither may
// occur inside an expected message or log line.
const std::string SENHA = "s3nha-secreta";
const std::string SENHA_CAIO = "Caio#senha-9";

// The relay's enrolment answers, by the code in the request.
std::vector<teste::Pacote> responderAtivacao(const teste::Pacote& pedido) {
  // The packet bytes are copied into a string so the enrolment code can be found anywhere in the
  // request.
  std::string s(pedido.begin(), pedido.end());
  // This is the answer for an unknown code. The checks run in order, so a request holding two
  // known codes gets the first branch that matches.
  const char* json = R"({"erro":"Código desconhecido."})";
  if (s.find("ABCD2345") != std::string::npos)
    json =
        R"({"nome":"Ana","id":41,"token":"0011223344556677","endereco":"10.66.0.41/32","chave_servidor":"U0VSVg=="})";
  else if (s.find("WXYZ6789") != std::string::npos)
    json =
        R"({"nome":"Caio","id":42,"token":"8899aabbccddeeff","endereco":"10.66.0.42/32","chave_servidor":"U0VSVg=="})";
  else if (s.find("QRST2345") != std::string::npos)
    json = R"({"erro":"Código bloqueado."})";
  // Each request gets exactly one answer packet.
  return {teste::respostaAtivacao(json)};
}

// ID 9 and the code ZZZZZZZZ mark the account held before each action. After a failure the tests
// expect ID 9 to remain, and after a success they expect a different ID.
Conta contaAntiga() {
  Conta c;
  c.Codigo = "ZZZZZZZZ";
  c.Nome = "Bia";
  c.ID = 9;
  c.token = {1, 2, 3, 4, 5, 6, 7, 8};
  return c;
}

class ContasApp : public testing::Test {
 protected:
  void SetUp() override {
    // A non-empty reason skips the test instead of failing it.
    if (auto por = teste::porQueSemContaFicticia(); !por.empty()) GTEST_SKIP() << por;
    // WXYZ6789 has no name, e-mail or password. The sign-up case expects the Caio greeting, which
    // the relay gives only for WXYZ6789, so the sign-up must end up enrolling that code.
    servico = std::make_unique<teste::ContaFicticia>(
        MODOS, std::vector<teste::ContaDoServico>{{"ABCD2345", "Ana", "ana@exemplo.com", SENHA},
                                                  {"QRST2345", "Rui", "rui@exemplo.com", SENHA},
                                                  {"WXYZ6789", "", "", ""}});
    ASSERT_EQ(servico->erro(), "");
    // The responder's callback runs off the test thread, which is why releLento is atomic. The int
    // argument is ignored.
    rele = std::make_unique<teste::Respondedor>([this](int, const teste::Pacote& p) {
      // A slow relay keeps a code enrolment running for a while.
      if (releLento) std::this_thread::sleep_for(1500ms);
      return responderAtivacao(p);
    });
    // The log starts before the app is created, so the app's lines land in arqLog, where log()
    // reads them.
    iniciarLog(arqLog());
    ASSERT_TRUE(criarPastas(dados()));
    auto r = lerEndereco(rele->endereco());
    ASSERT_TRUE(r);
    // Both server entries are the relay's address.
    app = novoApp(dados(), {*r, *r});
    app->fonteContas.autoridade = servico->autoridade();
    // Well above the stand-in's slow answers (2 s), which a loaded machine stretches.
    app->fonteContas.limite = 5s;
    app->fonteContas.prazos.intervalo = 200ms;
  }
  void TearDown() override {
    // The app is ended before the log closes, so its last lines still reach the file.
    if (app) app->encerrar();
    fecharLog();
  }
  fs::path dados() const { return fs::path(temp.caminho()) / "dados"; }
  fs::path arqLog() const { return fs::path(temp.caminho()) / "varsolin.log"; }
  std::string log() const { return lerArquivo(arqLog()).value_or(""); }
  // The bases are replaced in the given order. In the cases below the first acts as the primary
  // and later ones as fallbacks.
  void usar(const std::vector<int>& portas) {
    app->fonteContas.bases.clear();
    for (int p : portas) app->fonteContas.bases.push_back(servico->base(p));
  }
  // The flag is read through a member pointer so one helper can wait on either ativando or
  // vinculando. It returns true once the flag, read under app->mu, is false, and returns false if
  // it is still set after 60 s.
  bool esperar(bool App::*flag) {
    return teste::esperarAte(
        [&] {
          std::lock_guard l(app->mu);
          return !(app.get()->*flag);
        },
        60s);
  }
  std::vector<std::string> eventos() {
    std::lock_guard l(app->mu);
    std::vector<std::string> r;
    for (auto& e : app->eventos) r.push_back(e.Tipo + " " + e.Texto);
    return r;
  }
  // This gives nullopt when carregarConta fails, for example after conta.json was deleted.
  std::optional<Conta> salva() const {
    auto c = carregarConta(dados() / "conta.json");
    return c ? std::optional(*c) : std::nullopt;
  }

  // Members are destroyed in reverse order, so app, rele and servico go before temp and protecao.
  // The temporary folder therefore outlives everything that writes into it.
  teste::ProtecaoIsolada protecao;
  teste::PastaTemporaria temp;
  std::unique_ptr<teste::ContaFicticia> servico;
  std::atomic<bool> releLento = false;
  std::unique_ptr<teste::Respondedor> rele;
  std::shared_ptr<App> app;
};

}  // namespace

TEST_F(ContasApp, EntrarECadastrar) {
  const std::string semServico(ERRO_SEM_SERVICO);
  struct Caso {
    const char* nome;
    std::vector<int> portas;
    bool cadastro;
    std::string email, senha;
    std::string erro;                 // empty: the log-in succeeds
    std::vector<std::string> evento;  // newest first
    std::string noLog;                // empty: no "API das contas" line
    std::vector<int> semPedido;       // ports that must not be asked
  } casos[] = {
      {"log-in", {normal}, false, "ana@exemplo.com", SENHA, "", {"ok Bem-vindo, Ana!"}, "", {}},
      {"log-in with a notice",
       {comAviso},
       false,
       "ana@exemplo.com",
       SENHA,
       "",
       {"info Sua assinatura vence em 3 dias.", "ok Bem-vindo, Ana!"},
       "",
       {}},
      {"primary refused, fallback answers",
       {recusar, normal},
       false,
       "ana@exemplo.com",
       SENHA,
       "",
       {"ok Bem-vindo, Ana!"},
       "",
       {}},
      {"sign-up takes a free code",
       {normal},
       true,
       "caio@exemplo.com",
       SENHA_CAIO,
       "",
       {"ok Bem-vindo, Caio!"},
       "",
       {}},
      {"sign-up of a known e-mail",
       {normal},
       true,
       "ana@exemplo.com",
       SENHA,
       "Esse e-mail já tem conta.",
       {},
       "",
       {}},
      {"wrong password",
       {normal},
       false,
       "ana@exemplo.com",
       "errada",
       "E-mail ou senha incorretos.",
       {},
       "",
       {}},
      {"401 with erro: the fallback is not tried",
       {erro401, normal},
       false,
       "ana@exemplo.com",
       SENHA,
       "Senha incorreta.",
       {},
       "",
       {normal}},
      {"200 with erro",
       {erro200, normal},
       false,
       "ana@exemplo.com",
       SENHA,
       "Conta bloqueada.",
       {},
       "",
       {normal}},
      {"500 without erro",
       {erro500, normal},
       false,
       "ana@exemplo.com",
       SENHA,
       "Falha no servidor (500 Internal Server Error).",
       {},
       "",
       {normal}},
      {"not JSON, then refused: the last error only",
       {pagina502, recusar},
       false,
       "ana@exemplo.com",
       SENHA,
       semServico,
       {},
       "API das contas: ",
       {}},
      {"members of the wrong type",
       {forma},
       false,
       "ana@exemplo.com",
       SENHA,
       semServico,
       {},
       "API das contas: ",
       {}},
      {"invalid UTF-8", {utf8}, false, "ana@exemplo.com", SENHA, semServico, {}, "API das contas: ", {}},
      {"a huge body is cut",
       {enorme},
       false,
       "ana@exemplo.com",
       SENHA,
       semServico,
       {},
       "API das contas: resposta grande demais",
       {}},
      {"a body that never ends",
       {infinito},
       false,
       "ana@exemplo.com",
       SENHA,
       semServico,
       {},
       "API das contas: ",
       {}},
      {"an answer that never comes",
       {lento},
       false,
       "ana@exemplo.com",
       SENHA,
       semServico,
       {},
       "API das contas: ",
       {}},
      {"the relay refuses the returned code",
       {normal},
       false,
       "rui@exemplo.com",
       SENHA,
       "Código bloqueado.",
       {},
       "",
       {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    (void)apagarArquivo(dados() / "conta.json");
    // Only log text past this offset belongs to the case. If the log already holds 1200 bytes,
    // texto is log().substr(1200).
    const size_t inicioLog = log().size();
    std::shared_ptr<Duplicador> dupAntigo;
    {
      std::lock_guard l(app->mu);
      // Every case starts from the same state: Bia held, no events, and a leftover error. The
      // leftover error lets the check right after the call prove the error was cleared when the
      // work started.
      app->usarConta(contaAntiga());
      dupAntigo = app->dup;
      app->eventos.clear();
      app->erroAtivacao = "erro de antes";
    }
    std::vector<int> antes;
    // Request counts are taken before the call, pairing antes[i] with semPedido[i].
    for (int p : c.semPedido) antes.push_back(servico->pedidos(p));
    usar(c.portas);
    if (c.cadastro)
      app->cadastrar("Caio", c.email, c.senha);
    else
      app->entrar(c.email, c.senha);
    {
      std::lock_guard l(app->mu);
      // The flag must already be set when entrar or cadastrar returns. Otherwise esperar below
      // could succeed before any work ran.
      EXPECT_TRUE(app->ativando);
      EXPECT_EQ(app->erroAtivacao, "") << "cleared when the work starts";
    }
    ASSERT_TRUE(esperar(&App::ativando));
    std::string texto = log().substr(inicioLog);  // this case's lines
    SCOPED_TRACE(texto);
    // The lock is held to the end of the iteration, so every check reads one consistent state.
    std::lock_guard l(app->mu);
    EXPECT_EQ(app->erroAtivacao, c.erro);
    std::vector<std::string> ev;
    for (auto& e : app->eventos) ev.push_back(e.Tipo + " " + e.Texto);
    EXPECT_EQ(ev, c.evento);
    ASSERT_TRUE(app->conta);
    if (c.erro.empty()) {
      EXPECT_EQ(app->conta->Email, c.email);
      // On success the account, the dup object and the saved file all change. The saved ID must
      // equal the held one.
      EXPECT_NE(app->conta->ID, 9u);
      EXPECT_NE(app->dup, dupAntigo);
      auto s = salva();
      ASSERT_TRUE(s);
      EXPECT_EQ(s->Email, c.email);
      EXPECT_EQ(s->ID, app->conta->ID);
    } else {
      // On failure the Bia account and its dup stay as they were, and conta.json, deleted at the
      // start of the case, must not reappear.
      EXPECT_EQ(app->conta->ID, 9u) << "the held account stays";
      EXPECT_EQ(app->dup, dupAntigo);
      EXPECT_FALSE(fs::exists(dados() / "conta.json")) << "nothing saved";
    }
    if (c.noLog.empty())
      EXPECT_EQ(texto.find("API das contas"), std::string::npos);
    else
      EXPECT_NE(texto.find(c.noLog), std::string::npos) << c.noLog;
    // The last error only: the 502 page came first.
    EXPECT_EQ(texto.find("Bad Gateway"), std::string::npos);
    // The password must not appear in this case's log lines or in the shown error, on success or
    // failure.
    EXPECT_EQ(texto.find(c.senha), std::string::npos) << "the password reached the log";
    EXPECT_EQ(app->erroAtivacao.find(c.senha), std::string::npos);
    for (size_t i = 0; i < c.semPedido.size(); ++i)
      EXPECT_EQ(servico->pedidos(c.semPedido[i]), antes[i]) << "the next base address was tried";
  }
}

TEST_F(ContasApp, UmPedidoDeCadaVez) {
  // The devagar port answers slowly, so the second entrar and the cadastrar arrive while the first
  // log-in still runs. Only one request may reach the service.
  usar({devagar});
  app->entrar("ana@exemplo.com", SENHA);
  app->entrar("ana@exemplo.com", SENHA);
  app->cadastrar("Caio", "caio@exemplo.com", SENHA_CAIO);
  ASSERT_TRUE(esperar(&App::ativando));
  EXPECT_EQ(servico->pedidos(devagar), 1) << "a second log-in or sign-up while one runs is dropped";
  EXPECT_EQ(eventos(), (std::vector<std::string>{"ok Bem-vindo, Ana!"}));

  // A code enrolment is running (the relay answers after 1.5 s): a log-in is dropped.
  releLento = true;
  usar({normal});
  // The relay sleeps 1.5 s, so the entrar right after is dropped while ativando is set. The normal
  // port then sees no requests.
  app->ativar("WXYZ6789");
  app->entrar("ana@exemplo.com", SENHA);
  ASSERT_TRUE(esperar(&App::ativando));
  EXPECT_EQ(servico->pedidos(normal), 0);
  std::lock_guard l(app->mu);
  ASSERT_TRUE(app->conta);
  EXPECT_EQ(app->conta->Nome, "Caio") << "the code enrolment's account";
}

TEST_F(ContasApp, Vincular) {
  usar({normal});
  {
    std::lock_guard l(app->mu);
    // The leftover error must survive a call made without an account, and must be cleared when a
    // real attach starts.
    app->erroVinculo = "erro de antes";
  }
  // Without an account nothing happens.
  app->vincular("ana.nova@exemplo.com", "outra-senha");
  {
    std::lock_guard l(app->mu);
    EXPECT_FALSE(app->vinculando);
    EXPECT_EQ(app->erroVinculo, "erro de antes");
  }
  // The pause gives a request time to arrive, so a zero count shows none was sent.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(servico->pedidos(normal), 0);
  EXPECT_TRUE(eventos().empty());

  // Ana keeps Bia's ID 9 and empty e-mail. An empty Email afterwards therefore means nothing was
  // attached.
  Conta ana = contaAntiga();
  ana.Codigo = "ABCD2345";
  ana.Nome = "Ana";
  {
    std::lock_guard l(app->mu);
    app->usarConta(ana);
  }
  struct Caso {
    const char* nome;
    int porta;
    std::string erro;
    std::string email;  // the held account's afterwards
  } casos[] = {
      {"401 with erro", erro401, "Senha incorreta.", ""},
      {"not JSON", pagina502, std::string(ERRO_SEM_SERVICO), ""},
      {"attached", normal, "", "ana.nova@exemplo.com"},
  };
  // The two failing cases leave Email empty and the last one attaches. ID 9 holds in all three
  // because attaching keeps the account.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    usar({c.porta});
    app->vincular("ana.nova@exemplo.com", "outra-senha");
    {
      std::lock_guard l(app->mu);
      EXPECT_TRUE(app->vinculando);
      EXPECT_EQ(app->erroVinculo, "");
    }
    ASSERT_TRUE(esperar(&App::vinculando));
    std::lock_guard l(app->mu);
    EXPECT_EQ(app->erroVinculo, c.erro);
    EXPECT_EQ(app->conta->Email, c.email);
    EXPECT_EQ(app->conta->ID, 9u);
  }
  // Only the successful attach adds an event.
  EXPECT_EQ(
      eventos(),
      (std::vector<std::string>{"ok Pronto: agora você entra com ana.nova@exemplo.com e a sua senha."}));
  auto s = salva();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Email, "ana.nova@exemplo.com");
  EXPECT_EQ(log().find("outra-senha"), std::string::npos);

  // A second attach while one runs is dropped; an account changed meanwhile is left alone.
  ASSERT_TRUE(apagarArquivo(dados() / "conta.json"));
  usar({devagar});
  // The second vincular is dropped while the first runs, so devagar must see exactly one more
  // request.
  int antes = servico->pedidos(devagar);
  app->vincular("ana.terceira@exemplo.com", "outra-senha");
  app->vincular("ana.quarta@exemplo.com", "outra-senha");
  {
    std::lock_guard l(app->mu);
    // The account is swapped while the attach runs. The result then leaves the new account alone
    // and saves no file, yet its event is still added.
    app->usarConta(contaAntiga());
  }
  ASSERT_TRUE(esperar(&App::vinculando));
  EXPECT_EQ(servico->pedidos(devagar), antes + 1);
  std::lock_guard l(app->mu);
  EXPECT_EQ(app->conta->Codigo, "ZZZZZZZZ");
  EXPECT_EQ(app->conta->Email, "");
  EXPECT_FALSE(fs::exists(dados() / "conta.json"));
  ASSERT_FALSE(app->eventos.empty());
  // The front is the newest event, and it names the first attach, not the dropped one.
  EXPECT_EQ(app->eventos.front().Texto,
            "Pronto: agora você entra com ana.terceira@exemplo.com e a sua senha.");
}

TEST_F(ContasApp, TrocarCodigoEsqueceAConta) {
  // With no account and no file the call must succeed without effect.
  app->trocarCodigo();  // nothing held, no file: nothing to do
  {
    std::lock_guard l(app->mu);
    app->usarConta(contaAntiga());
    app->evento("info", "antes");
    // The account is saved so its removal can be checked.
    ASSERT_TRUE(app->conta->salvar(dados() / "conta.json"));
  }
  // The dup object is kept so it can still be inspected after the app drops it.
  auto dup = app->dup;
  app->trocarCodigo();
  {
    std::lock_guard l(app->mu);
    EXPECT_FALSE(app->conta);
    EXPECT_FALSE(app->dup);
  }
  EXPECT_FALSE(app->estadoUI().Ativado);
  std::vector<std::shared_ptr<SocketUdp>> socks;
  EXPECT_TRUE(dup->conns(socks).empty()) << "the duplicator was closed";
  EXPECT_FALSE(fs::exists(dados() / "conta.json"));
  EXPECT_EQ(eventos(), (std::vector<std::string>{"info antes"})) << "events stay";
  // A new app on the same folder loads no account, which shows nothing was left on disk.
  auto depois = novoApp(dados(), app->servidores);
  std::lock_guard l(depois->mu);
  EXPECT_FALSE(depois->conta);
}
