// The Linux stand-in for DPAPI: a per-user key file and the machine identity. (A
// copy to another machine is tested in tests/app/ativar_raiz_test.cpp.)
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "apoio/processo.h"
#include "base/arquivos.h"
#include "conta/conta.h"

using namespace varsolin;

namespace {

Conta exemplo() {
  Conta c;
  c.Codigo = "ABCDEFGH";
  c.token = {1, 2, 3, 4, 5, 6, 7, 8};
  c.chavePrivada.fill(0x42);
  return c;
}

// Each test has its own data folder and its own per-user key (XDG_CONFIG_HOME).
class ProtecaoLinux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* x = std::getenv("XDG_CONFIG_HOME")) antigo_ = x;
    usarChaveDe(config);
  }
  void TearDown() override {
    if (antigo_)
      ::setenv("XDG_CONFIG_HOME", antigo_->c_str(), 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
  }
  static void usarChaveDe(const teste::PastaTemporaria& p) {
    ::setenv("XDG_CONFIG_HOME", p.caminho().c_str(), 1);
  }
  fs::path arquivo() const { return fs::path(dados.caminho()) / "conta.json"; }

  teste::PastaTemporaria dados, config;
  std::optional<std::string> antigo_;
};

std::string prefixo(const Resultado<Conta>& r) {
  return r ? "carregou" : r.error().texto.substr(0, r.error().texto.find(':'));
}

}  // namespace

TEST_F(ProtecaoLinux, ChaveDoUsuarioForaDaPastaSoDoDono) {
  ASSERT_TRUE(exemplo().salvar(arquivo()));
  struct stat st {};
  ASSERT_EQ(::stat(arquivo().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  fs::path chave = fs::path(config.caminho()) / "varsolin" / "chave-conta";
  ASSERT_EQ(::stat(chave.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  auto antes = lerArquivo(chave);
  ASSERT_TRUE(exemplo().salvar(arquivo()));
  EXPECT_EQ(lerArquivo(chave).value_or("?"), antes.value_or("")) << "made once, then reused";
}

TEST_F(ProtecaoLinux, ChaveDeTamanhoErradoNaoAbre) {
  ASSERT_TRUE(exemplo().salvar(arquivo()));
  fs::path chave = fs::path(config.caminho()) / "varsolin" / "chave-conta";
  ASSERT_TRUE(escreverArquivo(chave, "curta"));
  auto r = carregarConta(arquivo());
  ASSERT_FALSE(r);
  EXPECT_EQ(prefixo(r), "ativacao de outro PC ou usuario");
  // A new enrolment overwrites the account, so its save replaces the damaged key.
  auto nova = exemplo();
  nova.Codigo = "IJKLMNOP";
  ASSERT_TRUE(nova.salvar(arquivo()));
  EXPECT_EQ(lerArquivo(chave).value_or("").size(), 32u);
  auto lida = carregarConta(arquivo());
  ASSERT_TRUE(lida) << lida.error().texto;
  EXPECT_EQ(lida->Codigo, "IJKLMNOP");
  EXPECT_EQ(lida->chavePrivada, nova.chavePrivada);
  struct stat st {};
  ASSERT_EQ(::stat(chave.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ProtecaoLinux, ChaveIlegivelNaoESubstituida) {
  ASSERT_TRUE(exemplo().salvar(arquivo()));
  fs::path chave = fs::path(config.caminho()) / "varsolin" / "chave-conta";
  // A folder in the key's place cannot be read, but it is not a damaged key file.
  fs::remove(chave);
  fs::create_directory(chave);
  EXPECT_FALSE(exemplo().salvar(arquivo()));
  EXPECT_TRUE(fs::is_directory(chave));
}

TEST_F(ProtecaoLinux, OutroUsuarioNaoAbre) {
  auto c = exemplo();
  ASSERT_TRUE(c.salvar(arquivo()));
  teste::PastaTemporaria outro;
  usarChaveDe(outro);
  // No key at all for that user: still the account message, never "file missing".
  auto semChave = carregarConta(arquivo());
  ASSERT_FALSE(semChave);
  EXPECT_EQ(prefixo(semChave), "ativacao de outro PC ou usuario");
  EXPECT_FALSE(semChave.error().naoExiste());
  EXPECT_FALSE(contaAoIniciar(dados.caminho()));

  // That user's own key, made by a save of its own, does not open the first file.
  ASSERT_TRUE(exemplo().salvar(fs::path(outro.caminho()) / "dele.json"));
  auto r = carregarConta(arquivo());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().texto,
            "ativacao de outro PC ou usuario: chave de outro usuario ou PC, ou dados alterados");
  usarChaveDe(config);
  EXPECT_TRUE(carregarConta(arquivo()));
}
