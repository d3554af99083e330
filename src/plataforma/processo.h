#pragma once
// Child processes: a hidden program whose standard output and error share one pipe,
// and the tie that ends it together with us.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/erro.h"
#include "plataforma/fixo.h"

namespace varsolin {

class Job;

// What a child may do beyond an ordinary program of the user's. Linux: the capability it
// gets through its ambient set when we hold it (we run with file capabilities, not as
// root); every other child gets none. Windows: children share our token, so nothing.
enum class Privilegio { nenhum, administrarRede };

// One started program. Its reader, its waiter and whoever stops it run on different
// threads, so it is shared (shared_ptr); its handles are released by the destructor only.
class Processo {
 public:
  ~Processo();
  Processo(const Processo&) = delete;
  Processo& operator=(const Processo&) = delete;

  // Starts the program hidden, with our environment and current folder, standard input
  // empty and standard output and error on one pipe. Linux: the child is killed when
  // the calling thread ends, so call this from the thread that then waits for it.
  static Resultado<std::shared_ptr<Processo>> iniciar(const std::filesystem::path& programa,
                                                      const std::vector<std::string>& args);
  // The same for a fixed executable (plataforma/fixo.h), given the fixed files that its
  // arguments name. Linux: runs the sealed copy and passes those files' descriptors down;
  // with administrarRede it holds CAP_NET_ADMIN when we do (a capability we hold that
  // cannot be handed down fails the start).
  static Resultado<std::shared_ptr<Processo>> iniciar(const ArquivoFixo& programa,
                                                      const std::vector<std::string>& args,
                                                      const std::vector<const ArquivoFixo*>& arquivos = {},
                                                      Privilegio privilegio = Privilegio::nenhum);

  int pid() const { return pid_; }
  // Next bytes of output; 0 once the pipe has ended.
  Resultado<std::size_t> ler(std::span<char> buffer);
  // Blocks until the program exits (call from one thread, once). Empty for exit code 0,
  // else "exit status N" or, on Linux, "signal: killed" and the like.
  std::optional<Erro> esperar();
  // Closes our copy of the pipe's writing end: the reader then sees the end once the
  // program's copies are gone too.
  void fecharEscrita();
  // SIGTERM / TerminateProcess. Fails when the program has already ended.
  Resultado<> terminar();

  // Platform handles; public so that the job tie can reach them.
  std::intptr_t nativo() const { return processo_; }

 private:
  Processo() = default;
  // Both iniciar: fdPrograma is the sealed executable (Linux; -1: by path) and herdados
  // the descriptors the child keeps.
  static Resultado<std::shared_ptr<Processo>> iniciarSo(const std::filesystem::path& programa,
                                                        std::intptr_t fdPrograma,
                                                        const std::vector<std::intptr_t>& herdados,
                                                        const std::vector<std::string>& args,
                                                        Privilegio privilegio);
  int pid_ = -1;
  std::intptr_t processo_ = -1;  // pidfd on Linux, process HANDLE on Windows
  std::intptr_t leitura_ = -1;
  std::intptr_t escrita_ = -1;
  bool escritaFechada_ = false;  // touched by the waiting thread only
  // Windows: the kill-on-close job the program was put in while still suspended, until
  // jobMataJunto hands it over.
  std::intptr_t jobInicial_ = -1;
  friend Resultado<Job> jobMataJunto(Processo& p);
};

// The tie between a child and our process's life: closing it ends the child, and so
// does our process ending in any way. Windows: a job object with kill-on-close.
// Linux: the child already dies with us (parent-death signal); closing sends SIGKILL.
class Job {
 public:
  Job() = default;
  explicit Job(std::intptr_t h) : h_(h) {}
  ~Job() { fechar(); }
  Job(Job&& o) noexcept : h_(o.h_) { o.h_ = invalido; }
  Job& operator=(Job&& o) noexcept {
    if (this != &o) {
      fechar();
      h_ = o.h_;
      o.h_ = invalido;
    }
    return *this;
  }
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  explicit operator bool() const { return h_ != invalido; }
  void fechar();

  static constexpr std::intptr_t invalido = -1;

 private:
  std::intptr_t h_ = invalido;
};

// Windows: the job made at the start (the program ran no instruction outside it), or,
// when that failed, a new one. Linux: a pidfd that kills on close.
Resultado<Job> jobMataJunto(Processo& p);

// Runs a program to its end and returns its exit result and its output (both streams).
struct Execucao {
  std::optional<Erro> erro;  // start failure or non-zero exit
  std::string saida;
};
Execucao executar(const std::filesystem::path& programa, const std::vector<std::string>& args);

// Starts a program as a new, independent process and does not wait for it: it gets
// no handle or descriptor of ours, its standard streams are the null device, and it
// outlives us (Linux: a session of its own, default signal state). A program that
// cannot be started is an error here, not a child that fails later.
Resultado<> iniciarSolto(const std::filesystem::path& programa, const std::vector<std::string>& args);

// Writes an executable file in place, creating or truncating it (owner-only where the
// platform has permissions). The caller renames it into its final place.
Resultado<> gravarExecutavel(const std::filesystem::path& caminho, std::string_view dados);

}  // namespace varsolin
