// The release signer as a release manager runs it: a key pair, then a signed manifest
// that the program accepts with the printed public key.
#include <gtest/gtest.h>

#include "apoio/arquivos.h"
#include "apoio/processo.h"
#include "atualizacao/atualizacao.h"
#include "base/arquivos.h"
#include "base/cripto.h"

using namespace varsolin;

namespace {

// Each test runs the signer inside its own temporary folder, and p names a file in that folder.
struct Assinador : testing::Test {
  teste::PastaTemporaria pasta;
  fs::path p(const char* nome) const { return fs::path(pasta.caminho()) / nome; }
  teste::Saida rodar(std::vector<std::string> args) {
    // The signer's path goes in front as the program to run.
    args.insert(args.begin(), VARSOLIN_ASSINADOR);
    return teste::rodar(args);
  }
};

}  // namespace

TEST_F(Assinador, ChavesEManifestoQueOProgramaAceita) {
  auto chaves = rodar({"chaves", p("privada").string()});
  ASSERT_EQ(chaves.status, 0) << chaves.erros;
  // A 32-byte key makes 11 groups of four base64 characters, the last ending in one "=", so 44
  // characters plus a line break.
  ASSERT_EQ(chaves.saida.size(), 45u) << chaves.saida;
  ASSERT_EQ(chaves.saida.back(), '\n');
  std::string publica = chaves.saida.substr(0, 44);
  auto bytesPublica = cripto::deBase64(publica);
  ASSERT_TRUE(bytesPublica);
  EXPECT_EQ(bytesPublica->size(), 32u);
  // The private key file must be readable only by its owner.
  EXPECT_TRUE(teste::soDoDono(p("privada")));
  // Kept to check later that it is never overwritten and never printed.
  std::string privada = lerArquivo(p("privada")).value();

  // An existing key is never replaced.
  auto denovo = rodar({"chaves", p("privada").string()});
  // The second run fails, writes nothing to standard output and leaves the key file unchanged.
  EXPECT_NE(denovo.status, 0);
  EXPECT_EQ(denovo.saida, "");
  EXPECT_EQ(lerArquivo(p("privada")).value(), privada);

  std::string exe = "MZ programa novo\n\x00\x01\x02 fim";
  ASSERT_TRUE(escreverArquivo(p("varsolin-1.8.0.exe"), exe));
  // The notes end in blank lines, which the signed manifest leaves out.
  ASSERT_TRUE(escreverArquivo(p("notas.txt"), "Mais rápido.\nMenos quedas.\n\n"));
  auto assinar = rodar({"assinar", p("privada").string(), "1.8.0", p("varsolin-1.8.0.exe").string(),
                        p("notas.txt").string(), p("atualizacao.json").string()});
  ASSERT_EQ(assinar.status, 0) << assinar.erros;
  for (auto& s : {chaves.saida, chaves.erros, assinar.saida, assinar.erros, denovo.erros}) {
    // The first 44 characters of the private key file must not appear in any output, including the
    // refused second run's errors.
    EXPECT_EQ(s.find(privada.substr(0, 44)), std::string::npos) << "the private key is never printed";
  }

  auto m = atualizacao::decodificar(lerArquivo(p("atualizacao.json")).value());
  ASSERT_TRUE(m) << m.error().texto;
  EXPECT_EQ(m->Versao, "1.8.0");
  EXPECT_EQ(m->Arquivo, "varsolin-1.8.0.exe");
  // Size and hash come from the executable's bytes, the hash as lowercase hex of its SHA-256.
  EXPECT_EQ(m->Tamanho, std::int64_t(exe.size()));
  EXPECT_EQ(m->SHA256, cripto::hex(cripto::sha256(cripto::bytesDe(exe))));
  EXPECT_EQ(m->Notas, "Mais rápido.\nMenos quedas.");
  // The printed public key verifies the manifest, and another pair's key does not.
  EXPECT_TRUE(m->Conferir(publica));
  auto outra = cripto::novoParEd25519().value();
  EXPECT_FALSE(m->Conferir(cripto::base64(outra.publica)));
}

// Each case is one the program would refuse, so the signer must fail and write no manifest.
TEST_F(Assinador, RecusaOQueOProgramaRecusaria) {
  ASSERT_EQ(rodar({"chaves", p("privada").string()}).status, 0);
  ASSERT_TRUE(escreverArquivo(p("varsolin.exe"), "programa"));
  ASSERT_TRUE(escreverArquivo(p("vazio.exe"), ""));
  ASSERT_TRUE(escreverArquivo(p("notas.txt"), "ok"));
  // Notes whose bytes are not valid UTF-8.
  ASSERT_TRUE(escreverArquivo(p("latin1.txt"),
                              "Corre\xe7\xf5"
                              "es"));
  ASSERT_TRUE(escreverArquivo(p("falsa"), "nao e chave"));
  struct {
    const char* caso;
    std::vector<std::string> args;
  } casos[] = {
      {"versao 1.8", {"privada", "1.8", "varsolin.exe", "notas.txt"}},
      {"versao 1.8.0-beta", {"privada", "1.8.0-beta", "varsolin.exe", "notas.txt"}},
      {"executavel vazio", {"privada", "1.8.0", "vazio.exe", "notas.txt"}},
      {"executavel ausente", {"privada", "1.8.0", "nenhum.exe", "notas.txt"}},
      {"notas fora de UTF-8", {"privada", "1.8.0", "varsolin.exe", "latin1.txt"}},
      {"chave que nao e chave", {"falsa", "1.8.0", "varsolin.exe", "notas.txt"}},
  };
  for (auto& c : casos) {
    // Key, executable and notes are taken from the folder, and the output path is the same for
    // every case, which is why it must stay absent after each one.
    auto r = rodar({"assinar", p(c.args[0].c_str()).string(), c.args[1], p(c.args[2].c_str()).string(),
                    p(c.args[3].c_str()).string(), p("atualizacao.json").string()});
    EXPECT_NE(r.status, 0) << c.caso;
    EXPECT_FALSE(fs::exists(p("atualizacao.json"))) << c.caso;
    // The contents of the bad key file must not leak into the error text.
    EXPECT_EQ(r.erros.find("nao e chave\n"), std::string::npos) << c.caso;
  }
}
