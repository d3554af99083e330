// Enrolment against the relay stand-in (ferramentas/rele), its two servers on loopback:
// its timings and waits. The cases common to it and the responders are in
// tests/conta/ativacao_test.cpp, run on each kind of server.
#include <gtest/gtest.h>

#include "conta/ativacao.h"
#include "rele_ficticio.h"

using namespace varsolin;
using protocolo::Tipo;

namespace {

const rele::Codigo ANA{"ABCDEFGH", "Ana Souza", 41, "5e171e1ac0ffee42", "10.66.0.41/32", "U0VSVklET1I="};

struct Bancada {
  std::unique_ptr<rele::ReleFicticio> rele;
  std::vector<std::string> servidores;

  Bancada() {
    rele::Opcoes o;
    o.codigos = {ANA};
    rele = rele::ReleFicticio::iniciar(o).value();
    servidores = {paraTexto(rele->endereco(0)), paraTexto(rele->endereco(1))};
  }
  std::uint64_t pedidos(int s) const { return rele->recebidos(s, Tipo::ativacao); }
};

std::string erroDe(const Resultado<Conta>& r) { return r ? "<sucesso>" : r.error().texto; }

}  // namespace

TEST(AtivarNoRele, PrimeiroMudoSegundoRespondeEmDezSegundos) {
  Bancada b;
  b.rele->silenciar(0, true);
  auto inicio = std::chrono::steady_clock::now();
  auto c = ativar("ABCD-EFGH", b.servidores);
  auto passou = std::chrono::steady_clock::now() - inicio;
  ASSERT_TRUE(c) << c.error().texto;
  EXPECT_EQ(c->ID, 41u);
  EXPECT_EQ(b.pedidos(1), 1u);
  EXPECT_GE(passou, std::chrono::milliseconds(9500));
  EXPECT_LT(passou, std::chrono::seconds(15));
}

TEST(AtivarNoRele, OutroTipoEncerraCadaTentativaCedo) {
  Bancada b;
  b.rele->modoAtivacao(rele::ModoAtivacao::outroTipo);
  auto inicio = std::chrono::steady_clock::now();
  EXPECT_EQ(erroDe(ativar("ABCDEFGH", b.servidores)), ERRO_SEM_RESPOSTA);
  // Waiting out each attempt would take 20 s.
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(5));
  EXPECT_EQ(b.pedidos(0), 4u);
  EXPECT_EQ(b.pedidos(1), 4u);
}

TEST(AtivarNoRele, EsperaDesisteComCodigoQueNuncaChega) {
  Bancada b;
  PrazosAtivacao p{.espera = std::chrono::seconds(2), .intervalo = std::chrono::milliseconds(300)};
  EXPECT_EQ(erroDe(ativarComEspera("ZZZZZZZZ", b.servidores, p)), ERRO_AINDA_NAO_RECEBEU);
  // It tried again. And however fast the relay answers, run k (from 0) starts k
  // intervals in at the soonest, and only when run k - 1 ended within the wait.
  auto intervalos = (p.espera + p.intervalo - std::chrono::milliseconds(1)) / p.intervalo;
  EXPECT_GE(b.pedidos(0), 2u);
  EXPECT_LE(b.pedidos(0), std::uint64_t(intervalos) + 1);
  EXPECT_TRUE(ativarComEspera("ABCDEFGH", b.servidores, p));
}
