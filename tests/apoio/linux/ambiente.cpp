/*
 * Linux versions of the test environment helpers: a scoped environment variable that puts back the
 * earlier value when destroyed, plus a liveness check, the own pid and a kill on process ids.
 */
#include "apoio/ambiente.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace teste {

// Remembers whether the variable existed and its old text before overwriting it, so the destructor
// can restore that text or remove the variable.
Ambiente::Ambiente(std::string nome, const std::string& valor) : nome_(std::move(nome)) {
  if (const char* v = std::getenv(nome_.c_str())) {
    tinha_ = true;
    antes_ = v;
  }
  ::setenv(nome_.c_str(), valor.c_str(), 1);
}

Ambiente::~Ambiente() {
  if (tinha_)
    ::setenv(nome_.c_str(), antes_.c_str(), 1);
  else
    ::unsetenv(nome_.c_str());
}

bool processoVivo(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string linha;
  if (!std::getline(f, linha)) return false;
  // The state follows the command name, which is in parentheses and may hold blanks.
  auto p = linha.rfind(')');
  // Zombie ('Z') and dead ('X') states count as not alive, since their /proc entry can outlive the
  // process.
  return p != std::string::npos && p + 2 < linha.size() && linha[p + 2] != 'Z' && linha[p + 2] != 'X';
}

int meuPid() { return ::getpid(); }

void matar(int pid) { ::kill(pid, SIGKILL); }

}  // namespace teste
