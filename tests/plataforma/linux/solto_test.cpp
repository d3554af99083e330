// A program started detached: its arguments arrive, it leads a session of its own,
// its standard streams are the null device, and a file that cannot run is an error.
#include <gtest/gtest.h>

#include "apoio/processo.h"
#include "base/arquivos.h"
#include "plataforma/processo.h"
#include "plataforma/sistema.h"

using namespace varsolin;

TEST(Solto, ArgumentosESessaoPropria) {
  teste::PastaTemporaria pasta;
  fs::path script = fs::path(pasta.caminho()) / "novo";
  fs::path saida = fs::path(pasta.caminho()) / "saida";
  // The script writes to $0.tmp and then renames it, so once saida exists it is complete: three
  // argument lines, field 6 of /proc/$$/stat (the session id), the pid, and the targets of fd 0
  // and fd 2, seven lines.
  ASSERT_TRUE(escreverArquivo(script,
                              "#!/bin/sh\n"
                              "{ printf '%s\\n' \"$@\"; awk '{print $6}' /proc/$$/stat; echo $$;\n"
                              "  readlink /proc/$$/fd/0 /proc/$$/fd/2; } > \"$0.tmp\"\n"
                              "mv \"$0.tmp\" " +
                                  saida.string() + "\n",
                              0755));
  ASSERT_TRUE(iniciarSolto(script, {"--atualizado", "--ligar", "com espaco"}));
  // The file appears only after the child has run, so it is polled for up to 20 seconds.
  ASSERT_TRUE(teste::esperarAte([&] { return fs::exists(saida); }, std::chrono::seconds(20)));
  auto linhas = lerArquivo(saida).value();
  std::vector<std::string> l;
  // Splits on '\n'; anything after the last newline is dropped.
  for (size_t i = 0, j; (j = linhas.find('\n', i)) != std::string::npos; i = j + 1)
    l.push_back(linhas.substr(i, j - i));
  ASSERT_EQ(l.size(), 7u) << linhas;
  EXPECT_EQ(l[0], "--atualizado");
  EXPECT_EQ(l[1], "--ligar");
  EXPECT_EQ(l[2], "com espaco");
  EXPECT_EQ(l[3], l[4]) << "session id equals its own pid";
  EXPECT_EQ(l[5], "/dev/null");
  EXPECT_EQ(l[6], "/dev/null");
}

// A file with the execute bit that is no program fails, and the error names its path; a path with
// no file fails too.
TEST(Solto, ArquivoQueNaoRodaEErro) {
  teste::PastaTemporaria pasta;
  fs::path lixo = fs::path(pasta.caminho()) / "lixo";
  ASSERT_TRUE(escreverArquivo(lixo, "isto nao e um programa", 0755));
  auto r = iniciarSolto(lixo, {"--atualizado"});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().texto.find(lixo.string()), std::string::npos) << r.error().texto;
  EXPECT_FALSE(iniciarSolto(fs::path(pasta.caminho()) / "nenhum", {}));
}

// The result is absolute and ends in the test binary's name.
TEST(Solto, CaminhoDoExecutavel) {
  auto p = caminhoExecutavel();
  ASSERT_TRUE(p) << p.error().texto;
  EXPECT_TRUE(p->is_absolute());
  EXPECT_EQ(p->filename(), "testes");
}
