// chamarAPI against the account-service stand-in, through the real client and real TLS.
#include "conta/servico.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "apoio/conta_ficticia.h"
#include "base/log.h"

using namespace varsolin;

namespace {

enum Porta { recusar, normal, pagina502, erro401, erro200, erro500, forma, utf8, enorme };

TEST(ChamarAPI, BasesEmOrdemEOsTresJeitosDeFalhar) {
  if (auto por = teste::porQueSemContaFicticia(); !por.empty()) GTEST_SKIP() << por;
  // A single account whose email and password match the body sent by chamarAPI.
  teste::ContaFicticia s(
      {"recusar", "normal", "pagina502", "erro401", "erro200", "erro500", "forma", "utf8", "enorme"},
      {{"ABCD2345", "Ana", "ana@exemplo.com", "s3nha-secreta"}});
  ASSERT_EQ(s.erro(), "");
  ClienteHttp cliente(s.autoridade());
  teste::PastaTemporaria pasta;
  // portas are the bases tried, in order. semPedido lists bases whose request count must stay
  // unchanged, showing that a real answer (401, an error in a 200, a 500) ends the walk instead of
  // trying the next base.
  struct Caso {
    std::vector<int> portas;
    std::string erro;       // empty: success with the account's code
    std::string noLog;      // empty: no log line at all
    std::string foraDoLog;  // must not be in the log
    std::vector<int> semPedido;
  } casos[] = {
      {{recusar, normal}, "", "", "", {}},
      {{pagina502, normal}, "", "", "", {}},
      {{pagina502, recusar}, std::string(ERRO_SEM_SERVICO), "API das contas: ", "502", {}},
      {{recusar, pagina502},
       std::string(ERRO_SEM_SERVICO),
       "API das contas: " + s.base(pagina502) + ": 502 Bad Gateway",
       "",
       {}},
      {{erro401, normal}, "Senha incorreta.", "", "", {normal}},
      {{erro200, normal}, "Conta bloqueada.", "", "", {normal}},
      {{erro500, normal}, "Falha no servidor (500 Internal Server Error).", "", "", {normal}},
      {{forma, utf8}, std::string(ERRO_SEM_SERVICO), "API das contas: " + s.base(utf8) + ": 200 OK", "", {}},
      {{enorme}, std::string(ERRO_SEM_SERVICO), "API das contas: resposta grande demais", "", {}},
  };
  int n = 0;
  for (const auto& c : casos) {
    auto log = std::filesystem::path(pasta.caminho()) / ("log" + std::to_string(n++) + ".txt");
    std::vector<int> antes;
    // The refusing base is given 0 rather than asked for a count.
    for (int p = 0; p <= enorme; ++p) antes.push_back(p == recusar ? 0 : s.pedidos(p));
    std::vector<std::string> bases;
    for (int p : c.portas) bases.push_back(s.base(p));
    // Each case logs to its own file, which is closed before it is read back.
    iniciarLog(log);
    auto r = chamarAPI(cliente, bases, "/api/entrar",
                       Json{{"email", "ana@exemplo.com"}, {"senha", "s3nha-secreta"}});
    fecharLog();
    std::ifstream f(log);
    std::stringstream ss;
    ss << f.rdbuf();
    std::string texto = ss.str();
    // Any failure below prints the whole log of that call.
    SCOPED_TRACE(texto);
    if (c.erro.empty()) {
      ASSERT_TRUE(r) << r.error().texto;
      EXPECT_EQ(r->Codigo, "ABCD2345");
      EXPECT_EQ(r->Email, "ana@exemplo.com");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().texto, c.erro);
    }
    if (c.noLog.empty()) {
      EXPECT_EQ(texto.find("API das contas"), std::string::npos);
    } else {
      EXPECT_NE(texto.find(c.noLog), std::string::npos) << c.noLog;
    }
    if (!c.foraDoLog.empty()) {
      EXPECT_EQ(texto.find(c.foraDoLog), std::string::npos);
    }
    // The password must never reach the log, whatever the outcome.
    EXPECT_EQ(texto.find("s3nha"), std::string::npos);
    for (int p : c.semPedido) EXPECT_EQ(s.pedidos(p), antes[size_t(p)]) << "a base seguinte foi tentada";
  }
}

// Unknown fields and a null code are accepted. An array, a non-string code, invalid UTF-8 inside a
// string, or text that is not JSON are rejected.
TEST(ChamarAPI, RespostaDecodificada) {
  struct {
    std::string corpo;
    bool ok;
  } casos[] = {
      {R"({"codigo":"X","aviso":"a","extra":1})", true},
      {R"({"codigo":null})", true},
      {R"([])", false},
      {R"({"codigo":5})", false},
      {"{\"erro\":\"\xff\"}", false},
      {"<html>", false},
  };
  for (const auto& c : casos) EXPECT_EQ(bool(decodificarRespostaConta(c.corpo)), c.ok) << c.corpo;
}

}  // namespace
