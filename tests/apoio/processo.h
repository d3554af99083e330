#pragma once
// Runs programs for tests: the program under test and our tools.
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace teste {

struct Saida {
  int status = -1;    // exit status, or -1 when killed or not started
  std::string saida;  // standard output
  std::string erros;  // standard error
};

// Runs to the end with extra environment variables (an empty value removes one).
Saida rodar(const std::vector<std::string>& args, const std::map<std::string, std::string>& ambiente = {},
            std::chrono::seconds limite = std::chrono::seconds(60));

// A program left running; ended (SIGKILL, TerminateProcess) by its destructor when
// still alive.
class Processo {
 public:
  Processo(const std::vector<std::string>& args, const std::map<std::string, std::string>& ambiente = {});
  ~Processo();
  Processo(const Processo&) = delete;
  Processo& operator=(const Processo&) = delete;
  bool vivo();
  // Asks it to stop (SIGTERM; Ctrl+Break on Windows), then waits up to 30 s before
  // ending it by force; returns the exit status (-1 when killed by a signal, as one that
  // did not stop in time is), or semPedido when the system could not deliver
  // the request and the program was ended by force (wine gives no console to a test
  // run without a terminal, and Ctrl+Break needs one).
  int terminar();
  static constexpr int semPedido = -2;
  int pid() const { return pid_; }

 private:
  int pid_ = -1;
  [[maybe_unused]] void* processo_ = nullptr;  // Windows: the process handle; unused on Linux
  int status_ = -1;
  bool acabou_ = false;
};

// A fresh temporary folder, removed with everything inside by the destructor.
class PastaTemporaria {
 public:
  PastaTemporaria();
  ~PastaTemporaria();
  // UTF-8 text, for environment variables and command lines.
  const std::string& caminho() const { return caminho_; }
  // The same folder as a path, made from the system's own (wide on Windows) name: a
  // path made from the text would misread a user folder with accents there.
  const std::filesystem::path& pasta() const { return pasta_; }

 private:
  std::string caminho_;
  std::filesystem::path pasta_;
};

// The command line that runs a program in a network namespace of its own (Linux:
// unshare, with a user namespace when not root), so that a normal start's monitoring
// never reorders the machine's own routes. Windows: unchanged.
std::vector<std::string> semRede(std::vector<std::string> args);

// True when the tests run under wine, which differs from Windows in a few places; a
// test that meets one skips with the reason.
bool sobWine();

// Waits until the predicate holds or the time runs out.
template <class F>
bool esperarAte(F f, std::chrono::milliseconds limite = std::chrono::seconds(10)) {
  auto fim = std::chrono::steady_clock::now() + limite;
  while (!f()) {
    if (std::chrono::steady_clock::now() > fim) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace teste
