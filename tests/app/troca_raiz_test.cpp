// The executable on another file system than the download: the move becomes a whole
// copy with mode 0755, and the swap still keeps the old one beside it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "apoio/linux/tmpfs_proprio.h"
#include "apoio/processo.h"
#include "app/troca.h"
#include "base/arquivos.h"

using namespace varsolin;

TEST(TrocaRaiz, OutroSistemaDeArquivosCopiaCom0755) {
  teste::PastaTemporaria pasta;
  fs::path dados = fs::path(pasta.caminho()) / "dados", programa = fs::path(pasta.caminho()) / "programa";
  ASSERT_TRUE(criarPastas(dados));
  ASSERT_TRUE(criarPastas(programa));
  auto r = teste::comTmpfsProprio(programa, [&] {
    fs::path exe = programa / "varsolin.exe", novo = dados / "varsolin-1.8.0.exe";
    ASSERT_TRUE(escreverArquivo(exe, "velho", 0755));
    ASSERT_TRUE(escreverArquivo(novo, "novo", 0600));
    // Proof that this really crosses file systems.
    ASSERT_FALSE(renomear(novo, programa / "teste"));

    auto trocado = trocarExecutavel(novo, exe);
    ASSERT_TRUE(trocado) << trocado.error().texto;
    EXPECT_EQ(lerArquivo(exe).value_or(""), "novo");
    EXPECT_EQ(lerArquivo(caminhoAntigo(exe)).value_or(""), "velho");
    EXPECT_FALSE(fs::exists(novo)) << "the source goes after the copy";
    struct stat st {};
    ASSERT_EQ(::stat(exe.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    // Nothing but the two executables: no temporary left beside them.
    EXPECT_EQ(std::distance(fs::directory_iterator(programa), fs::directory_iterator()), 2);
  });
  ASSERT_TRUE(r) << r.error().texto;
  EXPECT_FALSE(fs::exists(programa / "varsolin.exe")) << "the tmpfs was the thread's own";
}
