// Swapping the executable in a temporary folder: the old one kept as ".antigo", put
// back on every failure, and removed after the restart.
#include "app/troca.h"

#include <gtest/gtest.h>

#include "apoio/processo.h"
#include "base/arquivos.h"

using namespace varsolin;

namespace {

// Each test gets a fresh temporary folder with an executable holding "velho" and, in a subfolder,
// a downloaded file holding "novo", so the contents later show which file ended up where.
struct Troca : testing::Test {
  teste::PastaTemporaria pasta;
  fs::path exe = fs::path(pasta.caminho()) / "varsolin.exe";
  fs::path baixado = fs::path(pasta.caminho()) / "baixado" / "varsolin-1.8.0.exe";
  void SetUp() override {
    ASSERT_TRUE(escreverArquivo(exe, "velho", 0755));
    ASSERT_TRUE(criarPastas(baixado.parent_path()));
    ASSERT_TRUE(escreverArquivo(baixado, "novo", 0600));
  }
  // A missing file reads as "<ausente>", so a failed comparison prints a readable value instead of
  // throwing.
  std::string ler(const fs::path& p) { return lerArquivo(p).value_or("<ausente>"); }
};

}  // namespace

TEST_F(Troca, NovoNoLugarEAntigoAoLado) {
  // A leftover ".antigo" is put in place first, so the test shows the swap overwrites it with the
  // current executable.
  ASSERT_TRUE(escreverArquivo(caminhoAntigo(exe), "de outra atualizacao"));
  auto r = trocarExecutavel(baixado, exe);
  ASSERT_TRUE(r) << r.error().texto;
  // Both sides are made canonical because the returned path may be spelled differently from exe
  // while naming the same file.
  EXPECT_EQ(fs::canonical(*r), fs::canonical(exe));
  EXPECT_EQ(ler(exe), "novo");
  EXPECT_EQ(ler(fs::path(pasta.caminho()) / "varsolin.exe.antigo"), "velho");
  EXPECT_FALSE(fs::exists(baixado));

  // Undoing puts the old executable back from ".antigo" and leaves no ".antigo" behind.
  ASSERT_TRUE(desfazerTroca(exe));
  EXPECT_EQ(ler(exe), "velho");
  EXPECT_FALSE(fs::exists(caminhoAntigo(exe)));
}

TEST_F(Troca, FalhaAoMoverDevolveOVelho) {
  // With the download gone the swap cannot finish: the old executable must still be in place and
  // no ".antigo" left over.
  fs::remove(baixado);
  EXPECT_FALSE(trocarExecutavel(baixado, exe));
  EXPECT_EQ(ler(exe), "velho");
  EXPECT_FALSE(fs::exists(caminhoAntigo(exe)));
}

TEST_F(Troca, SemExecutavelNadaMuda) {
  fs::remove(exe);
  auto r = trocarExecutavel(baixado, exe);
  EXPECT_FALSE(r);
  // With no executable to replace, the swap refuses before touching the download.
  EXPECT_EQ(ler(baixado), "novo") << "the download stays for the next attempt";
  EXPECT_FALSE(fs::exists(exe));
}

TEST_F(Troca, MoverSubstituiODestino) {
  auto r = moverArquivo(baixado, exe);
  ASSERT_TRUE(r) << r.error().texto;
  EXPECT_EQ(ler(exe), "novo");
  EXPECT_FALSE(fs::exists(baixado));
  // A second move has no source, so it fails and leaves the earlier target as it was.
  EXPECT_FALSE(moverArquivo(baixado, exe)) << "no source";
  EXPECT_EQ(ler(exe), "novo");
}

TEST_F(Troca, LimparAntigo) {
  int sonos = 0;
  // The sleep passed in counts each wait instead of sleeping, and every wait must be exactly one
  // second.
  auto dormir = [&](std::chrono::milliseconds t) {
    EXPECT_EQ(t, std::chrono::seconds(1));
    sonos++;
  };
  limparAntigo(exe, dormir);
  EXPECT_EQ(sonos, 0) << "nothing to remove";

  ASSERT_TRUE(escreverArquivo(caminhoAntigo(exe), "velho"));
  // A removable ".antigo" goes on the first try, so no wait happens and the executable itself
  // stays.
  limparAntigo(exe, dormir);
  EXPECT_EQ(sonos, 0);
  EXPECT_FALSE(fs::exists(caminhoAntigo(exe)));
  EXPECT_TRUE(fs::exists(exe));

  // Something that cannot be deleted as a file: 20 attempts, 19 waits, then it stays.
  ASSERT_TRUE(criarPastas(caminhoAntigo(exe) / "dentro"));
  limparAntigo(exe, dormir);
  EXPECT_EQ(sonos, 19);
  EXPECT_TRUE(fs::exists(caminhoAntigo(exe)));
}
