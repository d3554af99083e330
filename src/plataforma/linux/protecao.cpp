// The stand-in for DPAPI on Linux. Blob: version byte 1 | nonce | ciphertext | tag,
// the version byte authenticated as associated data.
#include "plataforma/protecao.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/arquivos.h"
#include "base/cripto.h"

namespace varsolin {

namespace {

constexpr std::uint8_t VERSAO_BLOB = 1;
constexpr std::string_view INFO = "varsolin segredo da conta v1";
constexpr std::size_t TAM_CHAVE_USUARIO = 32;

fs::path arquivoChave() {
  fs::path base;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && x[0] == '/') {
    base = x;
  } else if (const char* h = std::getenv("HOME"); h && h[0] == '/') {
    base = fs::path(h) / ".config";
  } else if (const passwd* p = ::getpwuid(::getuid()); p && p->pw_dir) {
    base = fs::path(p->pw_dir) / ".config";
  }
  return base / "varsolin" / "chave-conta";
}

Resultado<std::string> idMaquina() {
  Resultado<std::string> r = falha("sem identidade");
  for (const char* p : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    r = lerArquivo(p);
    if (!r) continue;
    while (!r->empty() && (r->back() == '\n' || r->back() == ' ')) r->pop_back();
    if (!r->empty()) return r;
    r = falha(std::string("vazio: ") + p);
  }
  return falha(envolver("identidade da maquina", r.error()).texto);
}

Resultado<cripto::Bytes> lerChaveUsuario(const fs::path& p) {
  auto dados = lerArquivo(p);
  // The code is dropped on purpose: a missing key is not a missing account file.
  if (!dados) return falha(envolver("chave do usuario", dados.error()).texto);
  if (dados->size() != TAM_CHAVE_USUARIO) return falha("chave do usuario: tamanho errado em " + p.string());
  return cripto::Bytes(dados->begin(), dados->end());
}

// A new random key written in full under a temporary name beside p; returns that name.
Resultado<std::string> novaChaveTemporaria(const fs::path& p) {
  cripto::Bytes k(TAM_CHAVE_USUARIO);
  if (auto r = cripto::aleatorio(k); !r) return falha(r.error());
  std::string tmp = p.string() + ".XXXXXX";
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return falha(envolver("chave do usuario", ultimoErroDoSistema()));
  bool ok =
      ::fchmod(fd, 0600) == 0 && ::write(fd, k.data(), k.size()) == ssize_t(k.size()) && ::fsync(fd) == 0;
  Erro e = ultimoErroDoSistema();
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    ::unlink(tmp.c_str());
    return falha(envolver("chave do usuario", e));
  }
  return tmp;
}

// A key file of the wrong size can never open anything: a save replaces it, so the
// player can enrol again. Under a lock, so that two processes replace it once and
// agree on the new key.
Resultado<cripto::Bytes> substituirChaveDanificada(const fs::path& p) {
  std::string trava = p.string() + ".trava";
  int fd = ::open(trava.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return falha(envolver("chave do usuario", ultimoErroDoSistema()));
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  struct stat st {};
  Resultado<cripto::Bytes> r = lerChaveUsuario(p);
  // Only a key of the wrong size is damaged; any other failure to read is reported.
  if (!r && ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size != TAM_CHAVE_USUARIO) {
    auto tmp = novaChaveTemporaria(p);
    if (!tmp) {
      r = falha(tmp.error());
    } else if (::rename(tmp->c_str(), p.c_str()) != 0) {
      r = falha(envolver("chave do usuario", ultimoErroDoSistema()));
      ::unlink(tmp->c_str());
    } else {
      r = lerChaveUsuario(p);
    }
  }
  ::close(fd);
  return r;
}

// Makes the key file once. Written in full under a temporary name and then linked
// to its final name, so a concurrent process either wins or reads the winner's key.
Resultado<cripto::Bytes> chaveUsuarioCriando(const fs::path& p) {
  if (auto k = lerChaveUsuario(p)) return k;
  if (auto r = criarPastas(p.parent_path()); !r) return falha(envolver("chave do usuario", r.error()));
  auto tmp = novaChaveTemporaria(p);
  if (!tmp) return falha(tmp.error());
  bool existia = ::link(tmp->c_str(), p.c_str()) != 0;
  Erro e = ultimoErroDoSistema();
  ::unlink(tmp->c_str());
  if (existia && e.codigo != EEXIST) return falha(envolver("chave do usuario", e));
  if (auto k = lerChaveUsuario(p)) return k;
  return substituirChaveDanificada(p);
}

Resultado<cripto::Chave> derivar(const cripto::Bytes& chaveUsuario) {
  auto maquina = idMaquina();
  if (!maquina) return falha(maquina.error());
  return cripto::hkdfSha256(chaveUsuario, cripto::bytesDe(*maquina), cripto::bytesDe(INFO));
}

}  // namespace

Resultado<std::vector<std::uint8_t>> protegerDados(std::span<const std::uint8_t> claro) {
  auto ku = chaveUsuarioCriando(arquivoChave());
  if (!ku) return falha(ku.error());
  auto k = derivar(*ku);
  if (!k) return falha(k.error());
  const std::uint8_t versao[] = {VERSAO_BLOB};
  auto selado = cripto::selarAesGcm(*k, claro, versao);
  if (!selado) return falha(selado.error());
  selado->insert(selado->begin(), VERSAO_BLOB);
  return selado;
}

Resultado<std::vector<std::uint8_t>> desprotegerDados(std::span<const std::uint8_t> blob) {
  if (blob.empty() || blob[0] != VERSAO_BLOB) return falha("dados protegidos em formato desconhecido");
  auto ku = lerChaveUsuario(arquivoChave());
  if (!ku) return falha(ku.error());
  auto k = derivar(*ku);
  if (!k) return falha(k.error());
  auto claro = cripto::abrirAesGcm(*k, blob.subspan(1), blob.first(1));
  if (!claro) return falha("chave de outro usuario ou PC, ou dados alterados");
  return claro;
}

}  // namespace varsolin
