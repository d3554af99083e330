#pragma once
// Files that the engine, a privileged child, runs or reads. Nobody without elevation may
// change them between our check and the child's start: the player runs other programs
// under the same user, and the engine runs with our rights.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/erro.h"

namespace varsolin {

// The engine's folder for the data folder `dados`. Windows: "%ProgramData%\Varsolin",
// which only Administrators and SYSTEM may change (the data folder is the user's own).
// Linux: dados/"motor"; the engine runs from a sealed in-memory copy instead.
std::filesystem::path pastaDoMotor(const std::filesystem::path& dados);

// Windows: makes sure the folder exists, is no link, belongs to Administrators or SYSTEM and
// lets nobody else write. It is created with that access list; one that is wrong is moved
// aside (never deleted through: it may hold links) and made again. Linux: an owner-only folder.
Resultado<> prepararPastaProtegida(const std::filesystem::path& pasta);

// A file held fixed until the child that uses it has started; the holder closes it.
class ArquivoFixo {
 public:
  ArquivoFixo() = default;
  ArquivoFixo(std::filesystem::path caminho, std::intptr_t h) : caminho_(std::move(caminho)), h_(h) {}
  ~ArquivoFixo() { fechar(); }
  ArquivoFixo(ArquivoFixo&& o) noexcept : caminho_(std::move(o.caminho_)), h_(o.h_) { o.h_ = invalido; }
  ArquivoFixo& operator=(ArquivoFixo&& o) noexcept {
    if (this != &o) {
      fechar();
      caminho_ = std::move(o.caminho_);
      h_ = o.h_;
      o.h_ = invalido;
    }
    return *this;
  }
  ArquivoFixo(const ArquivoFixo&) = delete;
  ArquivoFixo& operator=(const ArquivoFixo&) = delete;

  // The name the child is given for it: the file's path on Windows; on Linux the
  // executable's intended path (for its command line) or "/proc/self/fd/N" for data.
  const std::filesystem::path& caminho() const { return caminho_; }
  // The file HANDLE (Windows) or the sealed memfd (Linux).
  std::intptr_t nativo() const { return h_; }
  void fechar();

  static constexpr std::intptr_t invalido = -1;

 private:
  std::filesystem::path caminho_;
  std::intptr_t h_ = invalido;
};

// The executable `caminho` with exactly `conteudo`.
// Windows: its folder is prepared as above; the file is opened without write or delete
// sharing and its SHA-256 compared with that of `conteudo`; a missing or different file
// is extracted again (flushed, renamed into place with write-through) and checked again.
// Linux: a sealed in-memory file (memfd: no write, grow, shrink or new seals) holding
// `conteudo`; nothing is written to disk.
Resultado<ArquivoFixo> fixarExecutavel(const std::filesystem::path& caminho, std::string_view conteudo);

// A data file the child reads, written whole at `caminho` (owner-only). Windows: its
// folder is a protected one (see above), so the path is the file. Linux: the folder may be
// the user's, so the child is given a sealed in-memory copy, "/proc/self/fd/N".
Resultado<ArquivoFixo> fixarArquivo(const std::filesystem::path& caminho, std::string_view conteudo);

#ifdef __linux__
namespace linux_ {
// The sealed in-memory file behind both, named `nome` in /proc: close-on-exec, never
// descriptor 0 to 2. The caller closes it.
Resultado<int> arquivoSelado(std::string_view nome, std::string_view conteudo);
}  // namespace linux_
#endif

}  // namespace varsolin
