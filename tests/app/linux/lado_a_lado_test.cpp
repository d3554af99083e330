// The command-line actions beside a running instance, and "--atualizado" that never
// gets the lock. (Linux: the restore's message goes to standard error without a display.)
#include <gtest/gtest.h>

#include <chrono>

#include "apoio/linux/programa.h"
#include "apoio/processo.h"
#include "apoio/tela_programa.h"
#include "conta/ativacao.h"

using namespace varsolin;

namespace {
using Ambiente = teste::AmbientePrograma;
constexpr const char* JA_ABERTO = "O Varsolin já está aberto.\n";
bool iniciou(const Ambiente& a) { return a.log().find("iniciando") != std::string::npos; }
}  // namespace

TEST(LadoALado, AtivarERestaurarNaoPrecisamDaTrava) {
  Ambiente a;
  teste::Processo primeiro(teste::semRede({VARSOLIN_EXE}), teste::comTela(a.vars()));
  ASSERT_TRUE(teste::esperarAte([&] { return iniciou(a); }));
  // A malformed code is refused before any traffic: the action ran, it was not turned away.
  auto r = teste::rodar({VARSOLIN_EXE, "--ativar", "ABCD-EFG1"}, a.vars());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.saida, "ativar: false " + std::string(ERRO_CODIGO) + "\n");
  EXPECT_EQ(r.erros.find(JA_ABERTO), std::string::npos) << r.erros;
  // Nothing recorded, so nothing is written back to the system.
  r = teste::rodar({VARSOLIN_EXE, "--restaurar-rede"}, a.vars());
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.erros.ends_with("Prioridade das internets devolvida para o automático do Windows.\n"))
      << r.erros;
  EXPECT_TRUE(primeiro.vivo());
  primeiro.terminar();
}

TEST(LadoALado, AtualizadoDesisteDepoisDe30s) {
  Ambiente a;
  teste::Processo primeiro(teste::semRede({VARSOLIN_EXE}), teste::comTela(a.vars()));
  ASSERT_TRUE(teste::esperarAte([&] { return iniciou(a); }));
  auto inicio = std::chrono::steady_clock::now();
  auto r = teste::rodar(teste::semRede({VARSOLIN_EXE, "--atualizado"}), a.vars());
  auto levou = std::chrono::steady_clock::now() - inicio;
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.erros.ends_with(JA_ABERTO)) << r.erros;
  EXPECT_GE(levou, std::chrono::seconds(29));
  EXPECT_LT(levou, std::chrono::seconds(45));
  EXPECT_TRUE(primeiro.vivo());
  primeiro.terminar();
}
