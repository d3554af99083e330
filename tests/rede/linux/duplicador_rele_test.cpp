// The duplicator against the relay stand-in on loopback: link status, failover,
// measurement, and shutdown leaving no thread or descriptor behind.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "apoio/link_de_laco.h"
#include "apoio/processo.h"
#include "base/arquivos.h"
#include "base/log.h"
#include "rede/duplicador.h"
#include "rele_ficticio.h"

using namespace varsolin;

namespace {

constexpr Ipv4 LOOPBACK = 0x7F000001;
const protocolo::Token TOKEN{9, 8, 7, 6, 5, 4, 3, 2};
constexpr std::uint32_t ID = 4242;

// Counts a directory's entries; on /proc/self/task and /proc/self/fd this gives the process's
// threads and open descriptors. Any descriptor the iteration itself holds appears in every count,
// so only differences between counts mean anything.
std::size_t contar(const char* pasta) {
  std::size_t n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(pasta)) n++;
  return n;
}

class ComRele : public ::testing::Test {
 protected:
  void SetUp() override {
    auto r = rele::ReleFicticio::iniciar({});
    ASSERT_TRUE(r) << r.error().texto;
    rele = std::move(*r);
    rele->conhecer(ID, TOKEN);
  }
  // The log is opened before the duplicator is created so its failover lines land in the file
  // log() reads. Tests that set relay knobs do so before calling this, so the duplicator meets
  // them from its first ping.
  void iniciar() {
    iniciarLog(std::filesystem::path(pasta.caminho()) / "varsolin.log");
    auto d = novoDuplicador({rele->endereco(0), rele->endereco(1)}, ID, TOKEN);
    ASSERT_TRUE(d) << d.error().texto;
    dup = *d;
    dup->atualizar({teste::linkDeLaco(2), teste::linkDeLaco(3), teste::linkDeLaco(4)});
  }
  // dup stays empty when a test never calls iniciar, or after a test resets it itself.
  void TearDown() override {
    if (dup) dup->fechar();
    fecharLog();
  }
  // Reads the whole log file again on each call; an unreadable file gives an empty string.
  std::string log() {
    return lerArquivo(std::filesystem::path(pasta.caminho()) / "varsolin.log").value_or("");
  }
  // Finds a link's summary by luid among those the duplicator reports; nullopt when none matches.
  std::optional<resumoLink> resumoDe(int n) {
    for (auto& r : dup->resumo())
      if (r.info.luid == teste::linkDeLaco(n).luid) return r;
    return std::nullopt;
  }
  // Builds the exact log line for a move from server 0 to server 1, with both reasons filled in as
  // the caller expects them.
  std::string trocaEsperada(bool semResposta, bool comIP) {
    return formatar("jogo passou de %s para %s (sem resposta: %v, com o IP do jogo: %v)",
                    paraTexto(rele->endereco(0)), paraTexto(rele->endereco(1)), semResposta, comIP);
  }

  teste::PastaTemporaria pasta;
  std::unique_ptr<rele::ReleFicticio> rele;
  std::shared_ptr<Duplicador> dup;
};

}  // namespace

// Links start as "conectando" and all become "ativa" with a measured ping. Silencing one link's
// source at the relay must affect only that link.
TEST_F(ComRele, LinksVaoDeConectandoAAtivaEUmLinkCortadoFicaSemResposta) {
  iniciar();
  EXPECT_EQ(resumoDe(2)->status, "conectando");
  ASSERT_TRUE(teste::esperarAte([&] {
    auto r = dup->resumo();
    return r.size() == 3 &&
           std::ranges::all_of(r, [](auto& x) { return x.status == "ativa" && x.ping >= 0; });
  }));
  rele->silenciarOrigem(teste::linkDeLaco(4).ip, true);
  auto cortado = Relogio::now();
  ASSERT_TRUE(teste::esperarAte([&] { return resumoDe(4)->status == "sem_resposta"; }));
  EXPECT_GE(Relogio::now() - cortado, 2s);  // answering window of 2.5 s, pings a second apart
  ASSERT_TRUE(
      teste::esperarAte([&] { return !resumoDe(4)->hist.empty() && resumoDe(4)->hist.back() == -1; }));
  // A link without answers reports ping -1, matching the last history entry.
  EXPECT_EQ(resumoDe(4)->ping, -1);
  EXPECT_EQ(resumoDe(2)->status, "ativa");
  EXPECT_EQ(resumoDe(3)->status, "ativa");
  // Links 2 and 3 still reach server 0, so no move happens and both servers count as responding.
  auto s = dup->servidorAtual();
  EXPECT_EQ(s.atual, 0);
  EXPECT_EQ(s.respondendo, (std::vector<bool>{true, true}));
}

// Server 0 is silent from the start, so the move to server 1 is driven by silence alone; the log
// reason reads sem resposta true and IP do jogo false.
TEST_F(ComRele, ServidorCaladoPassaOJogoParaOOutro) {
  rele->silenciar(0, true);
  iniciar();
  auto inicio = Relogio::now();
  ASSERT_TRUE(teste::esperarAte([&] { return dup->servidorAtual().atual == 1; }, 15s));
  auto passou = Relogio::now() - inicio;
  // The lower bound rules out an early move; the upper one allows for the checking period and
  // scheduling.
  EXPECT_GE(passou, 3900ms);
  EXPECT_LE(passou, 7s);
  EXPECT_NE(log().find(trocaEsperada(true, false)), std::string::npos) << log();
  EXPECT_EQ(dup->servidorAtual().respondendo, (std::vector<bool>{false, true}));

  // Data now goes to server 1.
  auto motor = *SocketUdp::abrir(LOOPBACK, 0);
  // Eight zero bytes stand for one datagram from the engine, sent to the duplicator's local port.
  std::uint8_t carga[8] = {};
  ASSERT_TRUE(motor.enviar(carga, {LOOPBACK, dup->porta()}));
  // One datagram arrives three times at server 1, one copy per link, and none reaches server 0.
  ASSERT_TRUE(teste::esperarAte([&] { return rele->recebidos(1, protocolo::Tipo::dados) == 3; }));
  EXPECT_EQ(rele->recebidos(0, protocolo::Tipo::dados), 0u);
}

// With these flags the duplicator moves to server 1 even though both servers answer, and the log
// gives the game-IP reason.
TEST_F(ComRele, RegraDoIpDoJogoPassaNaHora) {
  rele->flag(0, 0);
  rele->flag(1, 1);
  iniciar();
  ASSERT_TRUE(teste::esperarAte([&] { return dup->servidorAtual().atual == 1; }, 15s));
  EXPECT_EQ(dup->servidorAtual().respondendo, (std::vector<bool>{true, true}));
  EXPECT_NE(log().find(trocaEsperada(false, true)), std::string::npos) << log();
}

// With flag 2 on both servers, six seconds pass without a move; that is longer than a move driven
// by silence takes in the test above.
TEST_F(ComRele, SemFlagNadaMudaEnquantoOAtualResponde) {
  rele->flag(0, 2);
  rele->flag(1, 2);
  iniciar();
  std::this_thread::sleep_for(6s);
  EXPECT_EQ(dup->servidorAtual().atual, 0);
  EXPECT_EQ(log().find("jogo passou"), std::string::npos);
}

TEST_F(ComRele, MedidaPeloServidor) {
  iniciar();
  int ouvinte = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(LOOPBACK);
  ASSERT_EQ(::bind(ouvinte, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(ouvinte, 8), 0);
  socklen_t n = sizeof a;
  ::getsockname(ouvinte, reinterpret_cast<sockaddr*>(&a), &n);
  Endereco jogo{LOOPBACK, ntohs(a.sin_port)};

  auto r = dup->medirPeloServidor(jogo);  // a real connect, timed by the stand-in
  ASSERT_TRUE(r) << r.error().texto;
  EXPECT_LT(r->count(), 1000);
  ::close(ouvinte);

  struct Caso {
    std::optional<std::uint16_t> fixo;
    Resultado<std::chrono::milliseconds> esperado;
  } casos[] = {
      {0, std::chrono::milliseconds(0)},
      {1234, std::chrono::milliseconds(1234)},
      {65534, std::chrono::milliseconds(65534)},
      {65535, falha("o servidor do Varsolin não conseguiu conectar no Tibia")},
      {std::nullopt, falha("o servidor do Varsolin não conseguiu conectar no Tibia")},  // port now closed
  };
  // With the first request, six requests go out in all; the check below expects 3 × 6 copies at
  // server 0.
  for (auto& c : casos) {
    rele->resultadoMedida(c.fixo);
    auto m = dup->medirPeloServidor(jogo);
    ASSERT_EQ(m.has_value(), c.esperado.has_value());
    if (m) {
      EXPECT_EQ(*m, *c.esperado);
    } else {
      EXPECT_EQ(m.error().texto, c.esperado.error().texto);
    }
  }
  // Each request went out on all three links and was answered three times.
  EXPECT_TRUE(teste::esperarAte([&] { return rele->recebidos(0, protocolo::Tipo::medida) == 3u * 6; }));

  // With server 0 silent, the request gets no answer; the failure text comes only after at least
  // 10 s of waiting.
  rele->silenciar(0, true);
  auto inicio = Relogio::now();
  auto m = dup->medirPeloServidor(jogo);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().texto, "o servidor do Varsolin não respondeu ao teste (pode estar numa versão antiga)");
  EXPECT_GE(Relogio::now() - inicio, 10s);
}

// Baseline counts are taken before the duplicator exists, so the later counts show exactly what it
// adds.
TEST_F(ComRele, FecharNaoDeixaTarefaNemDescritor) {
  auto tarefas = contar("/proc/self/task");
  auto descritores = contar("/proc/self/fd");
  iniciar();
  EXPECT_EQ(contar("/proc/self/task"), tarefas + 2 + 3);        // upload, ping, one download per link
  EXPECT_EQ(contar("/proc/self/fd"), descritores + 1 + 3 + 1);  // local, links, the log
  auto motor = *SocketUdp::abrir(LOOPBACK, 0);
  std::uint8_t carga[8] = {};
  ASSERT_TRUE(motor.enviar(carga, {LOOPBACK, dup->porta()}));
  // Sending data first makes the threads and sockets actually work before shutdown is checked.
  ASSERT_TRUE(teste::esperarAte([&] { return rele->recebidos(0, protocolo::Tipo::dados) == 3; }));
  ASSERT_TRUE(
      teste::esperarAte([&] { return dup->resumo().size() == 3 && dup->resumo()[0].status == "ativa"; }));

  // The weak_ptr shows whether anything, such as a worker thread, still owns the duplicator after
  // fechar and reset.
  std::weak_ptr<Duplicador> fraco = dup;
  dup->fechar();
  dup.reset();
  // Closing the log drops its descriptor, so only the motor socket stays above the baseline.
  fecharLog();
  // Threads can end some time after fechar returns, hence the wait.
  EXPECT_TRUE(teste::esperarAte([&] { return contar("/proc/self/task") == tarefas; }));
  EXPECT_TRUE(teste::esperarAte([&] { return contar("/proc/self/fd") == descritores + 1; }));  // + motor
  EXPECT_TRUE(fraco.expired());
}
