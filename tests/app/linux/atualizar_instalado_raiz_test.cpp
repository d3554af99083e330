// Self-update where this user cannot replace the program, as with the Debian package
// (the program in root's /usr/bin): refused before anything stops or downloads, with
// the reason. Root passes permission bits, so the program's folder is made read-only by
// a bind mount in a mount namespace of one thread's own, which runs atualizar.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <thread>

#include "apoio/processo.h"
#include "app/app.h"
#include "atualizacao/atualizacao.h"
#include "base/arquivos.h"

using namespace varsolin;
namespace fs = std::filesystem;

namespace {

// f on a thread whose own mount table holds pasta read-only (when somenteLeitura).
Resultado<> numaPasta(const fs::path& pasta, bool somenteLeitura, const std::function<void()>& f) {
  Resultado<> r;
  std::thread t([&] {
    if (somenteLeitura &&
        (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) != 0 ||
         ::mount(pasta.c_str(), pasta.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
         ::mount(nullptr, pasta.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)) {
      r = falha(envolver("somente leitura em " + pasta.string(), ultimoErroDoSistema()));
      return;
    }
    f();
  });
  t.join();
  return r;
}

}  // namespace

TEST(AtualizarInstalado, PastaDoProgramaSemEscritaRecusaAntesDeTudo) {
  struct Caso {
    bool somenteLeitura;
    std::string erro;  // erroAtualiza once nothing runs any more
  };
  teste::PastaTemporaria programa;
  fs::path exe = fs::path(programa.caminho()) / "varsolin";
  fs::copy_file(VARSOLIN_EXE, exe);
  auto velho = lerArquivo(exe).value();
  const Caso casos[] = {
      {true, "Não deu para atualizar: este usuário não pode trocar o programa em " + programa.caminho() +
                 ". Instalado pelo gerenciador de pacotes do sistema, o Varsolin é atualizado por ele (por "
                 "exemplo: sudo apt upgrade)."},
      // A folder it may write: the install goes on as before, here to a store that is
      // not there.
      {false, "Não deu para atualizar: sem conexão com o servidor de atualizações"},
  };
  for (auto& c : casos) {
    SCOPED_TRACE(c.somenteLeitura);
    teste::PastaTemporaria dados;
    auto app = novoApp(dados.caminho());
    app->executavel = [&] { return Resultado<fs::path>(exe); };
    app->fonteAtualizacoes.base = "https://127.0.0.1:9/";
    app->fonteAtualizacoes.prazoDownload = std::chrono::seconds(5);
    atualizacao::Atualizacao m;
    m.Versao = "1.8.0";
    m.Arquivo = "varsolin-1.8.0";
    m.Tamanho = 10;
    m.SHA256 = std::string(64, '0');
    app->novaVersao = std::make_shared<const atualizacao::Atualizacao>(m);
    bool fechou = false;
    app->fecharJanela = [&] { fechou = true; };
    std::string logo;  // atualizando right after the click
    auto r = numaPasta(programa.caminho(), c.somenteLeitura, [&] {
      app->atualizar();
      std::lock_guard l(app->mu);
      logo = app->atualizando;
    });
    ASSERT_TRUE(r) << r.error().texto;
    EXPECT_EQ(logo, c.somenteLeitura ? "" : "baixando") << "refused before anything started";
    ASSERT_TRUE(teste::esperarAte([&] {
      std::lock_guard l(app->mu);
      return app->atualizando.empty() && !app->erroAtualiza.empty();
    }));
    std::lock_guard l(app->mu);
    EXPECT_EQ(app->erroAtualiza, c.erro);
    EXPECT_EQ(app->novaVersao->Versao, "1.8.0") << "the offer stays";
    EXPECT_FALSE(fechou);
    EXPECT_EQ(lerArquivo(exe).value_or(""), velho);
    if (c.somenteLeitura) {
      EXPECT_FALSE(fs::exists(fs::path(dados.caminho()) / "atualizacao")) << "nothing was downloaded";
    }
  }
}
