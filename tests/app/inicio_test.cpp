/*
 * Tests the command-line parser and the move of an older data folder. Parsing is a table of
 * argument vectors and the action, code and flags they must yield. Migration is tried once per
 * layout, each in its own temporary folder.
 */
#include "app/inicio.h"

#include <gtest/gtest.h>

#include "apoio/arquivos.h"
#include "apoio/processo.h"
#include "base/arquivos.h"

using namespace varsolin;
using A = Linha::Acao;

// Rules the table fixes. The first element is the program and is skipped, so {"--ligar"} alone
// does nothing. Action flags match exact case and exact argument count: "--ativar" takes exactly
// one following argument, even "--ligar", and anything more falls back to normal. "--ligar" and
// "--atualizado" are found anywhere, and together with "--teste-ping" they leave the action
// normal.
TEST(LinhaDeComando, Tabela) {
  struct Caso {
    std::vector<std::string> p;
    A acao;
    std::string codigo;
    bool atualizado, ligar;
  } casos[] = {
      {{"v"}, A::normal, "", false, false},
      {{"v", "--ativar", "ABCD-EFGH"}, A::ativar, "ABCD-EFGH", false, false},
      {{"v", "--ativar"}, A::normal, "", false, false},
      {{"v", "--ativar", "A", "B"}, A::normal, "", false, false},
      {{"v", "--ATIVAR", "A"}, A::normal, "", false, false},
      {{"v", "--restaurar-rede"}, A::restaurarRede, "", false, false},
      {{"v", "--restaurar-rede", "x"}, A::normal, "", false, false},
      {{"v", "--teste-proxy"}, A::testeProxy, "", false, false},
      {{"v", "--teste-ping"}, A::testePing, "", false, false},
      {{"v", "--teste-ping", "--ligar"}, A::normal, "", false, true},
      {{"v", "-teste-ping"}, A::normal, "", false, false},
      {{"v", "--atualizado"}, A::normal, "", true, false},
      {{"v", "x", "--ligar", "y", "--atualizado"}, A::normal, "", true, true},
      {{"v", "--ativar", "--ligar"}, A::ativar, "--ligar", false, true},
      {{"--ligar"}, A::normal, "", false, false},
      {{"v", "--ligar "}, A::normal, "", false, false},
  };
  for (auto& c : casos) {
    auto l = interpretarLinha(c.p);
    std::string nome = testing::PrintToString(c.p);
    EXPECT_EQ(l.acao, c.acao) << nome;
    EXPECT_EQ(l.codigo, c.codigo) << nome;
    EXPECT_EQ(l.atualizado, c.atualizado) << nome;
    EXPECT_EQ(l.ligar, c.ligar) << nome;
  }
}

// Four layouts. With a new folder present, the former one is left alone. With only the former, it
// is renamed whole and disappears. With neither, nothing is done. If the rename fails, only
// conta.json and internets.json are copied, the former folder is kept and the copied account is
// readable only by its owner.
TEST(Migracao, Casos) {
  struct Caso {
    const char* nome;
    bool temNova, temAntiga, renomeFalha;
    const char* contaEsperada;  // content of the new folder's conta.json, "" when absent
    bool antigaFica;
  } casos[] = {
      {"both present: former ignored", true, true, false, "nova", true},
      {"only former: moved whole", false, true, false, "antiga", false},
      {"neither", false, false, false, "", false},
      {"rename fails: two files copied", false, true, true, "antiga", true},
  };
  for (auto& c : casos) {
    teste::PastaTemporaria t;
    fs::path base = t.caminho();
    // A missing parent makes the rename fail; the copy then creates it.
    auto p = pastasDe(c.renomeFalha ? base / "sem-pai" : base);
    // The former folder is placed inside this case's temporary base so the cases never share it.
    p.antiga = base / "Quendrix";
    if (c.temNova) {
      ASSERT_TRUE(criarPastas(p.dados));
      ASSERT_TRUE(escreverArquivo(p.dados / "conta.json", "nova"));
    }
    if (c.temAntiga) {
      ASSERT_TRUE(criarPastas(p.antiga));
      ASSERT_TRUE(escreverArquivo(p.antiga / "conta.json", "antiga"));
      ASSERT_TRUE(escreverArquivo(p.antiga / "internets.json", "{}"));
      ASSERT_TRUE(escreverArquivo(p.antiga / "varsolin.log", "log"));
    }
    migrarPasta(p.antiga, p.dados);
    EXPECT_EQ(lerArquivo(p.dados / "conta.json").value_or(""), c.contaEsperada) << c.nome;
    EXPECT_EQ(fs::exists(p.antiga), c.antigaFica) << c.nome;
    if (c.renomeFalha) {
      EXPECT_EQ(*lerArquivo(p.dados / "internets.json"), "{}") << c.nome;
      EXPECT_FALSE(fs::exists(p.dados / "varsolin.log")) << "only the two files are copied";
      EXPECT_TRUE(teste::soDoDono(p.dados / "conta.json"));
    }
  }
}
