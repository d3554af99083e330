// The release signer.
//   assinador chaves PRIVADA
//     makes an Ed25519 key pair: the private key goes to the new file PRIVADA (0600,
//     never overwritten, never printed); the public key is printed as the 44 base64
//     characters that VARSOLIN_CHAVE_ATUALIZACAO takes.
//   assinador assinar PRIVADA VERSAO EXECUTAVEL NOTAS SAIDA
//     writes SAIDA, a signed "atualizacao.json" for VERSAO: "arquivo" is the
//     executable's file name, "tamanho" and "sha256" come from its bytes, "notas" is
//     the notes file (UTF-8) without its final line breaks.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "atualizacao/atualizacao.h"
#include "base/arquivos.h"
#include "base/cripto.h"
#include "base/texto.h"

using namespace varsolin;

namespace {

int uso() {
  std::fprintf(stderr,
               "uso: assinador chaves PRIVADA\n"
               "     assinador assinar PRIVADA VERSAO EXECUTAVEL NOTAS SAIDA\n");
  return 2;
}

int erro(const std::string& texto) {
  std::fprintf(stderr, "assinador: %s\n", texto.c_str());
  return 1;
}

// Creates the file exclusively, owner-only from the first byte: an existing key is
// never replaced, and no other user can open it in between.
Resultado<> criarExclusivo(const std::string& caminho, std::string_view dados) {
  int fd = ::open(caminho.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return falha(formatar("%s: %s", caminho, ultimoErroDoSistema().texto));
  bool ok = ::fchmod(fd, 0600) == 0;
  for (size_t feito = 0; ok && feito < dados.size();) {
    ssize_t n = ::write(fd, dados.data() + feito, dados.size() - feito);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) feito += size_t(n);
  }
  ok = ok && ::fsync(fd) == 0;
  Erro e = ultimoErroDoSistema();
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    ::unlink(caminho.c_str());
    return falha(formatar("%s: %s", caminho, e.texto));
  }
  return {};
}

int chaves(const std::string& privada) {
  auto par = cripto::novoParEd25519();
  if (!par) return erro(par.error().texto);
  if (auto r = criarExclusivo(privada, cripto::base64(par->privada) + "\n"); !r) return erro(r.error().texto);
  std::printf("%s\n", cripto::base64(par->publica).c_str());
  return 0;
}

Resultado<cripto::Chave> lerPrivada(const std::string& caminho) {
  auto texto = lerArquivo(caminho);
  if (!texto) return falha(texto.error());
  while (!texto->empty() && (texto->back() == '\n' || texto->back() == '\r')) texto->pop_back();
  // The file's content never reaches a message.
  auto b = cripto::deBase64(*texto);
  if (!b || b->size() != 32) return falha(caminho + ": nao e uma chave privada do assinador");
  cripto::Chave k;
  std::copy(b->begin(), b->end(), k.begin());
  return k;
}

int assinar(const std::vector<std::string>& a) {
  const std::string &arqPrivada = a[2], &versao = a[3], &executavel = a[4], &arqNotas = a[5], &saida = a[6];
  auto privada = lerPrivada(arqPrivada);
  if (!privada) return erro(privada.error().texto);
  auto publica = cripto::chavePublicaEd25519(*privada);
  if (!publica) return erro(publica.error().texto);
  auto exe = lerArquivo(executavel);
  if (!exe) return erro(exe.error().texto);
  auto notas = lerArquivo(arqNotas);
  if (!notas) return erro(notas.error().texto);
  if (utf8Valido(*notas) != *notas) return erro(arqNotas + ": as notas nao estao em UTF-8");
  while (!notas->empty() && (notas->back() == '\n' || notas->back() == '\r')) notas->pop_back();

  atualizacao::Atualizacao m;
  m.Versao = versao;
  m.Arquivo = fs::path(executavel).filename().string();
  m.Tamanho = std::int64_t(exe->size());
  m.SHA256 = cripto::hex(cripto::sha256(cripto::bytesDe(*exe)));
  m.Notas = *notas;
  if (!atualizacao::partes(m.Versao)) return erro("versao mal formada: " + m.Versao);
  if (!atualizacao::arquivoValido(m.Arquivo))
    return erro("nome de arquivo que o programa recusa: " + m.Arquivo);
  if (auto r = atualizacao::assinar(m, *privada); !r) return erro(r.error().texto);
  // Checked as the program will check it, so a release never ships a manifest it refuses.
  if (auto r = m.Conferir(cripto::base64(*publica)); !r) return erro(r.error().texto);
  if (auto r = escreverArquivo(saida, atualizacao::codificar(m) + "\n", 0644); !r)
    return erro(r.error().texto);
  std::printf("%s: versao %s, %s, %lld bytes, sha256 %s; chave publica %s\n", saida.c_str(), m.Versao.c_str(),
              m.Arquivo.c_str(), static_cast<long long>(m.Tamanho), m.SHA256.c_str(),
              cripto::base64(*publica).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv, argv + argc);
  if (a.size() == 3 && a[1] == "chaves") return chaves(a[2]);
  if (a.size() == 7 && a[1] == "assinar") return assinar(a);
  return uso();
}
