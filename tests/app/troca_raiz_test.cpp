// The executable on another file system than the download: the move becomes a whole
// copy with mode 0755, and the swap still keeps the old one beside it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "apoio/linux/loja_ficticia.h"
#include "apoio/linux/tmpfs_proprio.h"
#include "apoio/processo.h"
#include "app/app.h"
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

// The whole install with the executable on that other file system: a release made by
// the release signer, served by the store stand-in, swapped in through the copy.
TEST(TrocaRaiz, InstalarDeOutroSistemaDeArquivos) {
  teste::PastaTemporaria dados, loja, programa;
  auto chaves = teste::rodar({VARSOLIN_ASSINADOR, "chaves", fs::path(loja.caminho()) / "privada"});
  ASSERT_EQ(chaves.status, 0) << chaves.erros;
  const std::string novo = "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\n";
  ASSERT_TRUE(escreverArquivo(fs::path(loja.caminho()) / "varsolin-1.8.0", novo, 0644));
  ASSERT_TRUE(escreverArquivo(fs::path(loja.caminho()) / "notas.txt", "Nova.\n"));
  auto assinar =
      teste::rodar({VARSOLIN_ASSINADOR, "assinar", fs::path(loja.caminho()) / "privada", "1.8.0",
                    fs::path(loja.caminho()) / "varsolin-1.8.0", fs::path(loja.caminho()) / "notas.txt",
                    fs::path(loja.caminho()) / "atualizacao.json"});
  ASSERT_EQ(assinar.status, 0) << assinar.erros;
  teste::LojaFicticia l({"normal"}, loja.caminho());
  ASSERT_EQ(l.erro(), "");

  auto app = novoApp(dados.caminho());
  app->fonteAtualizacoes.base = l.base(0);
  app->fonteAtualizacoes.chave = chaves.saida.substr(0, 44);
  app->fonteAtualizacoes.autoridade = l.autoridade();
  ASSERT_TRUE(app->procurarAtualizacao());
  ASSERT_TRUE(app->novaVersao);
  fs::path exe = fs::path(programa.caminho()) / "varsolin";
  app->executavel = [&] { return Resultado<fs::path>(exe); };
  bool fechou = false;
  app->fecharJanela = [&] { fechou = true; };

  auto r = teste::comTmpfsProprio(programa.caminho(), [&] {
    fs::copy_file(VARSOLIN_EXE, exe);
    auto instalado = app->instalar(true, *app->novaVersao);
    ASSERT_TRUE(instalado) << instalado.error().texto;
    EXPECT_TRUE(fechou);
    EXPECT_EQ(lerArquivo(exe).value_or(""), novo);
    EXPECT_EQ(lerArquivo(caminhoAntigo(exe)).value_or(""), lerArquivo(VARSOLIN_EXE).value_or("?"));
    struct stat st {};
    ASSERT_EQ(::stat(exe.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_FALSE(fs::exists(fs::path(dados.caminho()) / "Varsolin" / "atualizacao" / "varsolin-1.8.0"));
    // The detached start happened inside this mount namespace, where the tmpfs is.
    fs::path args = exe.string() + ".args";
    ASSERT_TRUE(teste::esperarAte([&] { return fs::exists(args); }, std::chrono::seconds(20)));
    EXPECT_EQ(lerArquivo(args).value_or(""), "--atualizado\n--ligar\n");
  });
  ASSERT_TRUE(r) << r.error().texto;
}
