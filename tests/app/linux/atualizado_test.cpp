// The new version as the swap starts it: from its own path with "--atualizado", while
// the old instance still runs. It waits for the lock, takes over, removes the old
// executable beside it and tells the update in its events. Both run without a network
// of their own (a normal start changes route metrics).
#include <gtest/gtest.h>

#include "apoio/linux/programa.h"
#include "apoio/processo.h"
#include "apoio/tela_programa.h"
#include "app/troca.h"
#include "base/arquivos.h"

using namespace varsolin;

TEST(Atualizado, EsperaAAntigaAssumeELimpa) {
  teste::AmbientePrograma a;
  teste::PastaTemporaria programa;
  fs::path novo = fs::path(programa.caminho()) / "varsolin";
  fs::copy_file(VARSOLIN_EXE, novo);
  fs::copy_file(VARSOLIN_EXE, caminhoAntigo(novo));
  const std::string EVENTO = "evento: Varsolin atualizado para a versão 1.7.0.";

  auto antiga = std::make_unique<teste::Processo>(teste::semRede({VARSOLIN_EXE}), teste::comTela(a.vars()));
  ASSERT_TRUE(teste::esperarAte([&] { return a.log().find("iniciando") != std::string::npos; }));
  teste::Processo nova(teste::semRede({novo.string(), "--atualizado"}), teste::comTela(a.vars()));
  ASSERT_TRUE(teste::esperarAte([&] { return a.log().find("iniciando\n") != a.log().rfind("iniciando\n"); }))
      << "the new one started";
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_TRUE(nova.vivo()) << "it waits for the lock instead of giving up";
  EXPECT_EQ(a.log().find(EVENTO), std::string::npos) << "nothing happens before the lock is held";
  EXPECT_TRUE(fs::exists(caminhoAntigo(novo)));

  antiga->terminar();
  EXPECT_TRUE(
      teste::esperarAte([&] { return a.log().find(EVENTO) != std::string::npos; }, std::chrono::seconds(30)))
      << a.log();
  EXPECT_TRUE(teste::esperarAte([&] { return !fs::exists(caminhoAntigo(novo)); }, std::chrono::seconds(30)));
  EXPECT_TRUE(fs::exists(novo));
  EXPECT_TRUE(nova.vivo());
  nova.terminar();
}
