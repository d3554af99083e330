/*
 * Linux file helpers built on raw POSIX calls; each failure names the operation and the path.
 * escreverArquivo replaces a file atomically: it writes a mkostemp sibling, sets its mode, syncs
 * it and renames it over the target, unlinking the temporary on any failure. The others read whole
 * files, create folder chains with mode 0700, rename, delete, open for appending, and check
 * whether a file's folder lets it be replaced.
 */
#include "base/arquivos.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "plataforma/troca.h"

namespace varsolin {

namespace {
std::unexpected<Erro> falhaEm(const fs::path& p, std::string_view op) {
  // Captures errno first, before close or unlink in the callers can change it.
  Erro e = ultimoErroDoSistema();
  return falha(std::string(op) + " " + p.string() + ": " + e.texto, e.codigo);
}
}  // namespace

Resultado<> escreverArquivo(const fs::path& caminho, std::string_view dados, unsigned permissao) {
  // The temporary sits beside the target so rename stays on one filesystem; mkostemp replaces the
  // six X's.
  std::string tmp = caminho.string() + ".XXXXXX";
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return falhaEm(caminho, "open");
  auto desistir = [&](std::string_view op) {
    auto e = falhaEm(caminho, op);
    ::close(fd);
    ::unlink(tmp.c_str());
    return e;
  };
  // fchmod sets the mode exactly, regardless of the umask and of the 0600 that mkostemp creates
  // with.
  if (::fchmod(fd, permissao) != 0) return desistir("chmod");
  for (size_t feito = 0; feito < dados.size();) {
    ssize_t n = ::write(fd, dados.data() + feito, dados.size() - feito);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return desistir("write");
    feito += size_t(n);
  }
  // fsync comes before rename, so the new contents are on disk before the name points at them.
  if (::fsync(fd) != 0) return desistir("sync");
  if (::close(fd) != 0) {
    auto e = falhaEm(caminho, "close");
    ::unlink(tmp.c_str());
    return e;
  }
  if (::rename(tmp.c_str(), caminho.c_str()) != 0) {
    auto e = falhaEm(caminho, "rename");
    ::unlink(tmp.c_str());
    return e;
  }
  return {};
}

Resultado<std::string> lerArquivo(const fs::path& caminho) {
  int fd = ::open(caminho.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return falhaEm(caminho, "open");
  std::string s;
  // Reads in 64 KiB chunks on the stack; EINTR retries the read.
  char b[65536];
  for (;;) {
    ssize_t n = ::read(fd, b, sizeof b);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      auto e = falhaEm(caminho, "read");
      ::close(fd);
      return e;
    }
    if (n == 0) break;
    s.append(b, size_t(n));
  }
  ::close(fd);
  return s;
}

Resultado<> criarPastas(const fs::path& caminho) {
  fs::path atual;
  for (const auto& parte : caminho) {
    atual /= parte;
    // Iterating an absolute path yields "/" first, and a trailing slash yields an empty part; both
    // are only appended. A folder that already exists is accepted.
    if (parte.empty() || parte == "/") continue;
    if (::mkdir(atual.c_str(), 0700) != 0 && errno != EEXIST) return falhaEm(atual, "mkdir");
  }
  struct stat st {};
  // The final stat catches a last part that already existed as a file, which mkdir's EEXIST had
  // hidden.
  if (::stat(caminho.c_str(), &st) != 0) return falhaEm(caminho, "mkdir");
  if (!S_ISDIR(st.st_mode)) return falha("mkdir " + caminho.string() + ": not a directory", ENOTDIR);
  return {};
}

Resultado<> renomear(const fs::path& de, const fs::path& para) {
  if (::rename(de.c_str(), para.c_str()) != 0) return falhaEm(de, "rename");
  return {};
}

Resultado<> apagarArquivo(const fs::path& caminho) {
  if (::unlink(caminho.c_str()) != 0) return falhaEm(caminho, "remove");
  return {};
}

void escreverSaida(std::FILE* f, std::string_view texto) { std::fwrite(texto.data(), 1, texto.size(), f); }

std::FILE* abrirParaAcrescentar(const fs::path& caminho) {
  int fd = ::open(caminho.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, "a");
  // When fdopen fails the descriptor is closed here; otherwise the FILE owns it.
  if (!f) ::close(fd);
  return f;
}

bool podeTrocarArquivo(const std::filesystem::path& arquivo) {
  std::error_code ec;
  auto real = std::filesystem::canonical(arquivo, ec);
  // A path that cannot be resolved is checked as given. Replacing needs write and search rights on
  // the folder that holds the real file, because the rename happens there.
  auto pasta = (ec ? arquivo : real).parent_path();
  if (pasta.empty()) pasta = ".";
  // access() asks as the real user, which for a program with file capabilities is the
  // player; a read-only mount answers no as well.
  return ::access(pasta.c_str(), W_OK | X_OK) == 0;
}

}  // namespace varsolin
