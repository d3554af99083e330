#pragma once
// Process facts for tests that watch programs they did not start themselves.
#include <string>

namespace teste {

// Sets an environment variable for this process and the children it starts; the
// destructor puts the earlier value back.
class Ambiente {
 public:
  Ambiente(std::string nome, const std::string& valor);
  ~Ambiente();
  Ambiente(const Ambiente&) = delete;
  Ambiente& operator=(const Ambiente&) = delete;

 private:
  std::string nome_, antes_;
  bool tinha_ = false;
};

// Whether a process with this id is alive (a zombie counts as gone).
bool processoVivo(int pid);
// This test program's own process id.
int meuPid();
// Kills the process at once (SIGKILL / TerminateProcess).
void matar(int pid);

}  // namespace teste
