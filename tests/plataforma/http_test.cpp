// The HTTPS client against the account-service stand-in: real TLS, real sockets.
#include "plataforma/http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "apoio/conta_ficticia.h"
#include "base/json.h"

using namespace varsolin;
using namespace std::chrono_literals;

namespace {

#define EXIGIR_SERVICO(s)                                                              \
  do {                                                                                 \
    if (auto por = teste::porQueSemContaFicticia(); !por.empty()) GTEST_SKIP() << por; \
    ASSERT_EQ((s).erro(), "");                                                         \
  } while (0)

// The password in this body lets FalhasSemResposta check that no error text repeats the request.
const std::string ENTRAR = R"({"email":"ana@exemplo.com","senha":"s3nha-secreta"})";
const std::vector<teste::ContaDoServico> CONTAS = {{"ABCD2345", "Ana", "ana@exemplo.com", "s3nha-secreta"}};

TEST(Http, RespostasDoServicoChegamComStatusECorpo) {
  teste::ContaFicticia s({"normal", "pagina502", "erro401", "erro500", "erro200"}, CONTAS);
  EXIGIR_SERVICO(s);
  ClienteHttp cliente(s.autoridade());
  struct Caso {
    int porta;
    int codigo;
    std::string status, trecho;
  } casos[] = {
      {0, 200, "200 OK", R"("codigo": "ABCD2345")"},
      {1, 502, "502 Bad Gateway", "<h1>502 Bad Gateway</h1>"},
      {2, 401, "401 Unauthorized", "Senha incorreta."},
      {3, 500, "500 Internal Server Error", "falhou"},
      {4, 200, "200 OK", "Conta bloqueada."},
  };
  for (const auto& c : casos) {
    std::string corpo;
    // The reply body is gathered into corpo through juntarEm.
    auto r = cliente.postJson(s.base(c.porta) + "/api/entrar", ENTRAR, juntarEm(corpo));
    ASSERT_TRUE(r) << c.status << ": " << r.error().texto;
    EXPECT_EQ(r->codigo, c.codigo);
    EXPECT_EQ(r->status, c.status);
    EXPECT_NE(corpo.find(c.trecho), std::string::npos) << corpo;
  }
  // GET too: the stand-in only takes POST.
  std::string corpo;
  // A 405 still counts as success: only transport failures become errors, and the status comes
  // back as received.
  auto r = cliente.get(s.base(0) + "/api/entrar", juntarEm(corpo));
  ASSERT_TRUE(r) << r.error().texto;
  EXPECT_EQ(r->status, "405 Method Not Allowed");
  // The POST from the loop and this GET, both on port 0.
  EXPECT_EQ(s.pedidos(0), 2);
}

// Nothing is trusted outside the system's store and the authority the object was given.
TEST(Http, CertificadoNaoConfiavelOuDeOutroNomeFalha) {
  teste::ContaFicticia s({"normal"}, CONTAS);
  EXIGIR_SERVICO(s);
  teste::ContaFicticia outro({"normal"}, CONTAS, /*outroNome=*/true);
  ASSERT_EQ(outro.erro(), "");
  // Trusts only the system store, where the test authority is absent.
  ClienteHttp soSistema;
  ClienteHttp comAutoridade(s.autoridade());
  ClienteHttp comAutoridadeDoOutro(outro.autoridade());
  std::string corpo;
  EXPECT_FALSE(soSistema.postJson(s.base(0) + "/api/entrar", ENTRAR, juntarEm(corpo)));
  // Another test authority is not this one.
  EXPECT_FALSE(comAutoridadeDoOutro.postJson(s.base(0) + "/api/entrar", ENTRAR, juntarEm(corpo)));
  // The right authority, but the certificate names another host.
  EXPECT_FALSE(comAutoridadeDoOutro.postJson(outro.base(0) + "/api/entrar", ENTRAR, juntarEm(corpo)));
  // Only the right authority together with the right host name succeeds.
  EXPECT_TRUE(comAutoridade.postJson(s.base(0) + "/api/entrar", ENTRAR, juntarEm(corpo)));
  // The server never saw a request body from a refused connection.
  EXPECT_EQ(s.pedidos(0), 1);
  // Neither refused attempt reached the other server.
  EXPECT_EQ(outro.pedidos(0), 0);
}

TEST(Http, FalhasSemResposta) {
  teste::ContaFicticia s({"recusar", "lento", "infinito", "enorme"}, CONTAS);
  EXIGIR_SERVICO(s);
  ClienteHttp cliente(s.autoridade());
  // Two seconds for the whole exchange and at most 1 MiB of body.
  LimitesHttp curto{2s, 1 << 20};
  std::string corpo;
  auto recusado = cliente.postJson(s.base(0) + "/api/entrar", ENTRAR, juntarEm(corpo), curto);
  ASSERT_FALSE(recusado);
  // Ports 1 and 2 are the slow and the endless modes, and both end in the same timeout error.
  for (int porta : {1, 2}) {
    auto inicio = std::chrono::steady_clock::now();
    auto r = cliente.postJson(s.base(porta) + "/api/entrar", ENTRAR, juntarEm(corpo), curto);
    ASSERT_FALSE(r) << porta;
    EXPECT_EQ(r.error().texto, ERRO_HTTP_TEMPO) << porta;
    // The limit covers the whole body: a body that never ends is cut too.
    EXPECT_LT(std::chrono::steady_clock::now() - inicio, 10s) << porta;
  }
  corpo.clear();
  // The oversized body stops at the limit with its own error, and what was gathered stays within 1
  // MiB.
  auto grande = cliente.postJson(s.base(3) + "/api/entrar", ENTRAR, juntarEm(corpo), curto);
  ASSERT_FALSE(grande);
  EXPECT_EQ(grande.error().texto, ERRO_HTTP_GRANDE);
  EXPECT_LE(corpo.size(), size_t(1) << 20);
  // No error text carries the request's body.
  for (const auto& e : {recusado.error(), grande.error()})
    EXPECT_EQ(e.texto.find("s3nha"), std::string::npos);
}

TEST(Http, ReceptorInterrompeComSeuErro) {
  teste::ContaFicticia s({"enorme"}, CONTAS);
  EXIGIR_SERVICO(s);
  ClienteHttp cliente(s.autoridade());
  std::uint64_t recebidos = 0;
  auto r = cliente.postJson(s.base(0) + "/api/entrar", ENTRAR,
                            [&](std::span<const std::uint8_t> d) -> Resultado<> {
                              recebidos += d.size();
                              if (recebidos > 100000) return falha("chega");
                              return {};
                            },
                            {10s, std::uint64_t(64) << 20});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().texto, "chega");
  // Stopping early means far less than the 64 MiB limit was read.
  EXPECT_LT(recebidos, std::uint64_t(8) << 20);
}

// Six threads share one client, and every request must come back complete.
TEST(Http, UmClienteParaVariasTarefas) {
  teste::ContaFicticia s({"normal"}, CONTAS);
  EXIGIR_SERVICO(s);
  ClienteHttp cliente(s.autoridade());
  std::atomic<int> certos{0};
  std::vector<std::thread> tarefas;
  for (int i = 0; i < 6; ++i)
    tarefas.emplace_back([&] {
      std::string corpo;
      auto r = cliente.postJson(s.base(0) + "/api/entrar", ENTRAR, juntarEm(corpo));
      if (r && r->codigo == 200 && corpo.find("ABCD2345") != std::string::npos) ++certos;
    });
  for (auto& t : tarefas) t.join();
  EXPECT_EQ(certos.load(), 6);
}

TEST(Http, SoHttps) {
  ClienteHttp cliente;
  std::string corpo;
  // Plain http is refused, and a CA file that does not exist makes even an HTTPS request fail.
  EXPECT_FALSE(cliente.get("http://127.0.0.1:1/", juntarEm(corpo), {2s, 1024}));
  ClienteHttp semArquivo("/nao/existe/ca.pem");
  EXPECT_FALSE(semArquivo.get("https://127.0.0.1:1/", juntarEm(corpo), {2s, 1024}));
}

}  // namespace
