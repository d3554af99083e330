// The engine stand-in's real adapter, each test inside a network namespace of its own.
#include <gtest/gtest.h>

#include "apoio/ambiente.h"
#include "apoio/linux/rede_propria.h"
#include "apoio/processo.h"
#include "base/arquivos.h"
#include "base/log.h"
#include "motor/adaptador.h"
#include "motor/config.h"
#include "motor/motor.h"
#include "plataforma/adaptador.h"

using namespace varsolin;
using namespace std::chrono_literals;

namespace {

class MotorRaiz : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ns.ok()) << "unshare(CLONE_NEWNET) failed: not root?";
    iniciarLog(fs::path(temp.caminho()) / "varsolin.log");
  }
  void TearDown() override { fecharLog(); }
  std::string log() const { return lerArquivo(fs::path(temp.caminho()) / "varsolin.log").value_or(""); }
  std::string ip(const std::string& args) {
    auto s = teste::rodar({"sh", "-c", "ip " + args});
    return s.saida + s.erros;
  }

  teste::RedePropria ns;
  teste::PastaTemporaria temp;
};

bool contem(const std::string& s, std::string_view parte) { return s.find(parte) != std::string::npos; }

}  // namespace

TEST_F(MotorRaiz, ProntoQuandoOAdaptadorSobe) {
  teste::Ambiente modo("VARSOLIN_SUBSTITUTO", "");
  auto doc = configMotor(Conta{}, 40000, false);
  ASSERT_TRUE(doc);
  auto m = iniciarMotor(fs::path(temp.caminho()) / "dados", *doc);
  ASSERT_TRUE(m) << m.error().texto;
  auto r = (*m)->esperarPronto(30s);
  ASSERT_TRUE(r) << r.error().texto;
  EXPECT_TRUE(adaptadorLigado(NOME_ADAPTADOR));
  EXPECT_TRUE(contem(ip("-4 addr show dev Quendrix"), "inet 172.19.0.1/30")) << ip("addr");
  // Already up: the first look answers, before any wait or timer.
  EXPECT_TRUE((*m)->esperarPronto(0ms));
  EXPECT_FALSE(adaptadorLigado("Quendri"));

  (*m)->parar();
  EXPECT_TRUE((*m)->foiParado());
  EXPECT_FALSE(adaptadorLigado(NOME_ADAPTADOR));
  EXPECT_TRUE(contem(log(), "motor saiu: <nil>")) << log();
}

TEST_F(MotorRaiz, LimpaAdaptadorQueSobrou) {
  // A persistent TUN link with no engine behind it: there, but not operationally up.
  ip("tuntap add dev Quendrix mode tun");
  ip("link set Quendrix up");
  ASSERT_TRUE(contem(ip("link show Quendrix"), "Quendrix"));
  EXPECT_FALSE(adaptadorLigado(NOME_ADAPTADOR));

  limparAdaptadorAntigo();
  EXPECT_TRUE(contem(ip("link show Quendrix"), "does not exist"));
  EXPECT_TRUE(contem(log(), "removendo adaptador que sobrou: Quendrix\n")) << log();

  // Nothing left: nothing done, nothing logged.
  auto antes = log();
  limparAdaptadorAntigo();
  EXPECT_EQ(log(), antes);
}

TEST_F(MotorRaiz, SegundoMotorDepoisDaLimpeza) {
  // A left-over link with the adapter's name makes the engine fail with the text that
  // earns a retry; after the clean-up the same start succeeds.
  ip("tuntap add dev Quendrix mode tun");
  teste::Ambiente modo("VARSOLIN_SUBSTITUTO", "");
  auto doc = configMotor(Conta{}, 40000, false);
  ASSERT_TRUE(doc);
  auto pasta = fs::path(temp.caminho()) / "dados";
  auto m = iniciarMotor(pasta, *doc);
  ASSERT_TRUE(m);
  auto r = (*m)->esperarPronto(30s);
  ASSERT_FALSE(r);
  EXPECT_TRUE(contem(r.error().texto, "tun interface")) << r.error().texto;
  (*m)->parar();

  limparAdaptadorAntigo();
  auto m2 = iniciarMotor(pasta, *doc);
  ASSERT_TRUE(m2);
  EXPECT_TRUE((*m2)->esperarPronto(30s));
  (*m2)->parar();
}
