/*
 * Sets an environment variable for an Ambiente's lifetime, in both the C runtime's copy and the
 * process block, then restores the former value or removes it. The free functions test, name and
 * end processes by pid.
 */
#include "apoio/ambiente.h"

#include <windows.h>

#include <cstdlib>

namespace teste {

Ambiente::Ambiente(std::string nome, const std::string& valor) : nome_(std::move(nome)) {
  if (const char* v = std::getenv(nome_.c_str())) {
    tinha_ = true;
    antes_ = v;
  }
  ::_putenv_s(nome_.c_str(), valor.c_str());
  ::SetEnvironmentVariableA(nome_.c_str(), valor.c_str());
}

Ambiente::~Ambiente() {
  ::_putenv_s(nome_.c_str(), tinha_ ? antes_.c_str() : "");
  ::SetEnvironmentVariableA(nome_.c_str(), tinha_ ? antes_.c_str() : nullptr);
}

bool processoVivo(int pid) {
  HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
  // A pid that cannot be opened, whether it is gone or there is no right to open it, reads as not
  // alive.
  if (!h) return false;
  DWORD codigo = 0;
  bool vivo = ::GetExitCodeProcess(h, &codigo) && codigo == STILL_ACTIVE;
  ::CloseHandle(h);
  return vivo;
}

int meuPid() { return int(::GetCurrentProcessId()); }

void matar(int pid) {
  HANDLE h = ::OpenProcess(PROCESS_TERMINATE, FALSE, DWORD(pid));
  if (!h) return;
  ::TerminateProcess(h, 1);
  ::CloseHandle(h);
}

}  // namespace teste
