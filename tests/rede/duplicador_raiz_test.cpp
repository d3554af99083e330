// The duplicator in the network bench: three real links (veth pairs) between a PC
// namespace and an internet namespace where the relay stand-in answers as two servers.
#include <gtest/gtest.h>
#include <net/if.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

#include "apoio/bancada.h"
#include "apoio/colher.h"
#include "base/arquivos.h"
#include "base/log.h"
#include "rede/duplicador.h"
#include "rele_ficticio.h"

using namespace varsolin;

namespace {

constexpr Ipv4 LOOPBACK = 0x7F000001;
const protocolo::Token TOKEN{3, 1, 4, 1, 5, 9, 2, 6};
constexpr std::uint32_t ID = 31415;

std::vector<std::uint8_t> mensagem(std::uint8_t tipo, std::uint32_t n) {
  std::vector<std::uint8_t> d(48, 0xAB);
  d[0] = tipo;
  protocolo::escreverU32(d.data() + 4, 0x0BADF00D);
  protocolo::escreverU32(d.data() + 12, n);
  return d;
}

class NaBancada : public ::testing::Test {
 protected:
  void SetUp() override {
    auto b = teste::Bancada::criar({{}, {}, {}});
    ASSERT_TRUE(b) << b.error().texto;
    bancada = std::move(*b);
    rele::Opcoes o;
    for (auto& e : o.enderecos) {
      auto ip = bancada->novoServidor();
      ASSERT_TRUE(ip) << ip.error().texto;
      e = {*ip, protocolo::PORTA_RELE};
    }
    ASSERT_TRUE(bancada->executar(bancada->internet(), [&] {
      auto r = rele::ReleFicticio::iniciar(o);
      ASSERT_TRUE(r) << r.error().texto;
      rele = std::move(*r);
    }));
    ASSERT_TRUE(rele);
    rele->conhecer(ID, TOKEN);
    iniciarLog(std::filesystem::path(pasta.caminho()) / "varsolin.log");
    ASSERT_TRUE(bancada->executar(bancada->pc(), [&] {
      std::vector<infoLink> links;
      for (std::size_t i = 0; i < bancada->quantos(); i++) {
        infoLink l;
        l.id = l.nome = bancada->nomeLink(i);
        l.indice = ::if_nametoindex(l.id.c_str());
        l.luid = l.indice;
        l.ip = bancada->ipPc(i);
        luids.push_back(l.luid);
        links.push_back(l);
      }
      auto d = novoDuplicador({rele->endereco(0), rele->endereco(1)}, ID, TOKEN);
      ASSERT_TRUE(d) << d.error().texto;
      dup = *d;
      dup->atualizar(links);
      motor = std::make_unique<SocketUdp>(*SocketUdp::abrir(LOOPBACK, 0));
    }));
    ASSERT_TRUE(dup && motor);
  }
  void TearDown() override {
    if (dup) dup->fechar();
    fecharLog();
  }
  // How many datagrams reach the engine: the expected ones, then a quiet spell.
  std::size_t colher(std::size_t esperados, std::chrono::milliseconds quieto = teste::QUIETO) {
    return teste::colher(*motor, esperados, {}, quieto).size();
  }
  std::optional<resumoLink> resumoDe(std::size_t i) {
    for (auto& r : dup->resumo())
      if (r.info.luid == luids[i]) return r;
    return std::nullopt;
  }
  // The relay learns every link from its pings before any answer is expected on all.
  void esperarAtivas() {
    ASSERT_TRUE(teste::esperarAte([&] {
      auto r = dup->resumo();
      return r.size() == 3 && std::ranges::all_of(r, [](auto& x) { return x.status == "ativa"; });
    }));
  }
  void mandar(const std::vector<std::uint8_t>& d) { ASSERT_TRUE(motor->enviar(d, {LOOPBACK, dup->porta()})); }

  teste::PastaTemporaria pasta;
  std::unique_ptr<teste::Bancada> bancada;
  std::unique_ptr<rele::ReleFicticio> rele;
  std::shared_ptr<Duplicador> dup;
  std::unique_ptr<SocketUdp> motor;
  std::vector<std::uint64_t> luids;
};

}  // namespace

TEST_F(NaBancada, CopiasDasRespostasEJanela) {
  esperarAtivas();
  // The stand-in echoes each message back over all three links.
  mandar(mensagem(4, 1));
  EXPECT_EQ(colher(1), 1u);
  ASSERT_TRUE(teste::esperarAte([&] { return rele->recebidos(0, protocolo::Tipo::dados) == 3; }));

  // A handshake response is not deduplicated: with one link cut, it arrives twice.
  ASSERT_TRUE(bancada->cortar(2));
  mandar(mensagem(2, 2));
  EXPECT_EQ(colher(2), 2u);

  // 4096 newer keys push key 1 out of the window.
  std::size_t chegaram = 0;
  for (std::uint32_t i = 0; i < CAPACIDADE_VISTOS; i += 128) {
    for (std::uint32_t k = i; k < i + 128; k++) mandar(mensagem(4, 100 + k));
    // A short pause after each slice lets the relay's echoes over the other link drain,
    // so the next slice does not overflow a queue on the way.
    chegaram += colher(128, 100ms);
  }
  chegaram += colher(0);
  EXPECT_EQ(chegaram, CAPACIDADE_VISTOS);
  mandar(mensagem(4, 1));
  EXPECT_EQ(colher(1), 1u);
}

TEST_F(NaBancada, LinkCortadoFicaSemResposta) {
  EXPECT_EQ(resumoDe(0)->status, "conectando");
  esperarAtivas();
  ASSERT_TRUE(bancada->cortar(1));
  ASSERT_TRUE(teste::esperarAte([&] { return resumoDe(1)->status == "sem_resposta"; }));
  ASSERT_TRUE(
      teste::esperarAte([&] { return !resumoDe(1)->hist.empty() && resumoDe(1)->hist.back() == -1; }));
  EXPECT_EQ(resumoDe(0)->status, "ativa");
  EXPECT_EQ(resumoDe(2)->status, "ativa");
}

TEST_F(NaBancada, FalhaDoServidorEMedida) {
  rele->resultadoMedida(321);
  auto m = dup->medirPeloServidor({bancada->gateway(0), 7171});
  ASSERT_TRUE(m) << m.error().texto;
  EXPECT_EQ(m->count(), 321);
  rele->resultadoMedida(65535);
  m = dup->medirPeloServidor({bancada->gateway(0), 7171});
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().texto, "o servidor do Varsolin não conseguiu conectar no Tibia");

  rele->silenciar(0, true);
  auto inicio = Relogio::now();
  ASSERT_TRUE(teste::esperarAte([&] { return dup->servidorAtual().atual == 1; }, 15s));
  // 4 s after its last pong, which came up to a second before the silence.
  EXPECT_GE(Relogio::now() - inicio, 2900ms);
  auto log = lerArquivo(std::filesystem::path(pasta.caminho()) / "varsolin.log").value_or("");
  EXPECT_NE(log.find(formatar("jogo passou de %s para %s (sem resposta: true, com o IP do jogo: false)",
                              paraTexto(rele->endereco(0)), paraTexto(rele->endereco(1)))),
            std::string::npos)
      << log;
  rele->silenciar(1, true);
  m = dup->medirPeloServidor({bancada->gateway(0), 7171});
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().texto, "o servidor do Varsolin não respondeu ao teste (pode estar numa versão antiga)");
}

// Tunnel traffic comes in bursts: the engine writes a burst of full-size WireGuard
// datagrams, the upload task sends each batch on every link in turn, and the relay's
// echoes come back on all three links at once. Our sockets' buffers must hold such
// bursts: nothing is dropped on them at 20 and 50 Mbit/s. The figures are printed
// for docs/desempenho.md; 100 Mbit/s is measured, not asserted.
TEST_F(NaBancada, RajadasSemPerdaNosNossosSockets) {
  esperarAtivas();
  // The engine stand-in's socket gets big buffers too, so that what it misses is not
  // counted against us.
  auto b = motor->prepararRajadas(BUFFER_RAJADAS);
  std::printf("buffers do motor de teste: recepcao %d, envio %d\n", b.recepcao, b.envio);
  std::atomic<std::uint64_t> entregues{0};
  std::atomic<bool> parar{false};
  std::thread leitor([&] {
    std::vector<std::uint8_t> buf(2048);
    Endereco de;
    while (!parar) {
      if (motor->receber(buf, de, 200)) entregues++;
    }
  });
  constexpr std::size_t TAM = 1452;  // a full WireGuard datagram under the 1420-byte tunnel MTU
  constexpr auto PERIODO = 20ms;     // one burst per period
  constexpr auto DURACAO = 4s;
  std::uint32_t contador = 1000000;
  std::printf("%-6s %-9s %-9s %-22s %-9s %-12s\n", "Mbit/s", "enviados", "no rele", "ao motor (eco x3 links)",
              "perdidos", "local/links");
  for (int mbits : {20, 50, 100}) {
    auto antes = dup->perdas();
    auto releAntes = rele->recebidos(0, protocolo::Tipo::dados);
    std::uint64_t entreguesAntes = entregues;
    std::size_t porRajada =
        std::size_t(mbits * 1'000'000.0 * std::chrono::duration<double>(PERIODO).count() / (TAM * 8.0) + 0.5);
    std::uint64_t enviados = 0;
    std::vector<std::uint8_t> d(TAM, 0x5A);
    d[0] = 4;
    auto proxima = Relogio::now();
    auto fim = proxima + DURACAO;
    while (proxima < fim) {
      for (std::size_t i = 0; i < porRajada; i++) {
        protocolo::escreverU32(d.data() + 12, contador++);
        if (motor->enviar(d, {LOOPBACK, dup->porta()})) enviados++;
      }
      proxima += PERIODO;
      std::this_thread::sleep_until(proxima);
    }
    std::this_thread::sleep_for(1s);  // the last echoes
    auto p = dup->perdas();
    std::uint64_t local = p.local - antes.local, links = p.links - antes.links;
    std::printf("%-6d %-9llu %-9llu %-22llu %-9llu %llu/%llu\n", mbits, (unsigned long long)enviados,
                (unsigned long long)(rele->recebidos(0, protocolo::Tipo::dados) - releAntes),
                (unsigned long long)(entregues - entreguesAntes), (unsigned long long)(local + links),
                (unsigned long long)local, (unsigned long long)links);
    EXPECT_EQ(p.cortados, 0u);
    if (mbits <= 50) {
      EXPECT_EQ(local, 0u) << mbits << " Mbit/s";
      EXPECT_EQ(links, 0u) << mbits << " Mbit/s";
    }
  }
  parar = true;
  leitor.join();
}
