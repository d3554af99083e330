// The engine runs with network rights the user may lack (root, or file capabilities) while
// its data folder is the user's: it is started from sealed in-memory files, which no other
// process can change, rather than from files in that folder.
#include "plataforma/fixo.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/arquivos.h"
#include "plataforma/linux/escrita.h"

namespace varsolin {

fs::path pastaDoMotor(const fs::path& dados) { return dados / "motor"; }

Resultado<> prepararPastaProtegida(const fs::path& pasta) { return criarPastas(pasta); }

void ArquivoFixo::fechar() {
  if (h_ != invalido) ::close(int(h_));
  h_ = invalido;
}

Resultado<int> linux_::arquivoSelado(std::string_view nome, std::string_view conteudo) {
  std::string n(nome);
  auto falhou = [&](std::string_view op) {
    Erro e = ultimoErroDoSistema();
    return falha(std::string(op) + " " + n + ": " + e.texto, e.codigo);
  };
  int fd = ::memfd_create(n.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return falhou("memfd_create");
  // Children inherit it at the same number: keep it clear of standard input, output, error.
  if (fd < 3) {
    int alto = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    if (alto < 0) return falhou("fcntl");
    fd = alto;
  }
  if (!linux_::escreverTudo(fd, conteudo)) {
    auto e = falhou("write");
    ::close(fd);
    return e;
  }
  // After these seals no descriptor, ours or one reopened through /proc, can change it.
  if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    auto e = falhou("fcntl F_ADD_SEALS");
    ::close(fd);
    return e;
  }
  return fd;
}

Resultado<ArquivoFixo> fixarExecutavel(const fs::path& caminho, std::string_view conteudo) {
  // The folder holds "config.json" and is the engine's working folder.
  if (auto r = prepararPastaProtegida(caminho.parent_path()); !r) return falha(r.error());
  auto fd = linux_::arquivoSelado(caminho.filename().string(), conteudo);
  if (!fd) return falha(fd.error());
  if (::fchmod(*fd, 0500) != 0) {
    Erro e = ultimoErroDoSistema();
    ::close(*fd);
    return falha("fchmod: " + e.texto, e.codigo);
  }
  return ArquivoFixo(caminho, *fd);
}

Resultado<ArquivoFixo> fixarArquivo(const fs::path& caminho, std::string_view conteudo) {
  // The copy on disk is for people to read; the child reads the sealed one.
  if (auto r = escreverArquivo(caminho, conteudo, 0600); !r) return falha(r.error());
  auto fd = linux_::arquivoSelado(caminho.filename().string(), conteudo);
  if (!fd) return falha(fd.error());
  return ArquivoFixo("/proc/self/fd/" + std::to_string(*fd), *fd);
}

}  // namespace varsolin
