#include "base/arquivos.h"

#include <gtest/gtest.h>

#include "apoio/arquivos.h"
#include "apoio/processo.h"

using namespace varsolin;

TEST(Arquivos, EscreverInteiroSubstituiESoODono) {
  teste::PastaTemporaria t;
  fs::path p = fs::path(t.caminho()) / "a" / "b" / "c.json";
  ASSERT_TRUE(criarPastas(p.parent_path()));
  EXPECT_TRUE(teste::soDoDono(p.parent_path()));
  ASSERT_TRUE(escreverArquivo(p, "primeiro"));
  ASSERT_TRUE(escreverArquivo(p, "segundo"));
  EXPECT_EQ(*lerArquivo(p), "segundo");
  EXPECT_TRUE(teste::soDoDono(p));
  // Nothing but the file itself is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(p.parent_path()), fs::directory_iterator()), 1);
}

TEST(Arquivos, ErrosReconheciveis) {
  teste::PastaTemporaria t;
  auto r = lerArquivo(fs::path(t.caminho()) / "nao-existe");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().naoExiste());
  // A folder where a file is expected: an error, and not "missing".
  fs::path pasta = fs::path(t.caminho()) / "pasta";
  ASSERT_TRUE(criarPastas(pasta));
  auto w = escreverArquivo(pasta, "x");
  ASSERT_FALSE(w);
  EXPECT_FALSE(w.error().naoExiste());
  EXPECT_EQ(std::distance(fs::directory_iterator(pasta), fs::directory_iterator()), 0);
  // A file in the way of a folder.
  ASSERT_TRUE(escreverArquivo(fs::path(t.caminho()) / "f", "x"));
  EXPECT_FALSE(criarPastas(fs::path(t.caminho()) / "f" / "sub"));
}
