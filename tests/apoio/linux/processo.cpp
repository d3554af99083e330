/*
 * Linux process helpers for tests, all built on lancar, which forks and then execs. rodar collects
 * both output streams through pipes with poll until they close or time runs out. Processo and
 * ProcessoComSaida hold a child's pid and reap it with waitpid, caching the result because a child
 * can only be reaped once. semRede wraps a command in unshare, and PastaTemporaria creates a
 * folder with mkdtemp.
 */
#include "apoio/processo.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "apoio/linux/processo_com_saida.h"

namespace teste {

namespace {

// Returns the child's pid in the parent, or -1 when fork fails; the child never returns from here.
pid_t lancar(const std::vector<std::string>& args, const std::map<std::string, std::string>& ambiente,
             int saida, int erros) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  // A descriptor of -1 leaves the child with the parent's stream.
  if (saida >= 0) ::dup2(saida, 1);
  if (erros >= 0) ::dup2(erros, 2);
  // Standard input comes from /dev/null, so a child that reads input sees end of file instead of
  // blocking.
  int nulo = ::open("/dev/null", O_RDONLY);
  ::dup2(nulo, 0);
  for (auto& [k, v] : ambiente) {
    // An empty value removes the variable; for example, {"DISPLAY", ""} unsets DISPLAY.
    if (v.empty())
      ::unsetenv(k.c_str());
    else
      ::setenv(k.c_str(), v.c_str(), 1);
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  // execvp needs the null terminator; if exec fails, the child exits with 127.
  argv.push_back(nullptr);
  ::execvp(argv[0], argv.data());
  ::_exit(127);
}

// Death by a signal maps to -1.
int statusDe(int st) { return WIFEXITED(st) ? WEXITSTATUS(st) : -1; }

}  // namespace

Saida rodar(const std::vector<std::string>& args, const std::map<std::string, std::string>& ambiente,
            std::chrono::seconds limite) {
  int po[2], pe[2];
  // O_CLOEXEC keeps the pipe ends out of the exec'd program; the copies made by dup2 onto 1 and 2
  // do not carry the flag.
  if (::pipe2(po, O_CLOEXEC) != 0) return {};
  if (::pipe2(pe, O_CLOEXEC) != 0) return {};
  // The parent must close its write ends, or the read ends would never reach end of file and the
  // loop would run until the limit.
  pid_t pid = lancar(args, ambiente, po[1], pe[1]);
  ::close(po[1]);
  ::close(pe[1]);
  Saida s;
  auto fim = std::chrono::steady_clock::now() + limite;
  pollfd fds[2] = {{po[0], POLLIN, 0}, {pe[0], POLLIN, 0}};
  int abertos = 2;
  while (abertos > 0 && std::chrono::steady_clock::now() < fim) {
    // The 200 ms poll timeout means the deadline is checked at least that often.
    if (::poll(fds, 2, 200) <= 0) continue;
    for (int i = 0; i < 2; i++) {
      // POLLHUP is included so that a closed pipe gets one last read returning 0.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char b[4096];
      ssize_t n = ::read(fds[i].fd, b, sizeof b);
      // End of stream or an error closes that side, and setting fd to -1 makes poll skip it.
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        abertos--;
      } else {
        (i == 0 ? s.saida : s.erros).append(b, size_t(n));
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  // A stream still open at the deadline means the child may still be running, so it is killed
  // before the blocking waitpid; its status then becomes -1.
  if (abertos > 0) ::kill(pid, SIGKILL);
  int st = 0;
  ::waitpid(pid, &st, 0);
  s.status = statusDe(st);
  return s;
}

Processo::Processo(const std::vector<std::string>& args, const std::map<std::string, std::string>& ambiente)
    : pid_(lancar(args, ambiente, -1, -1)) {}

Processo::~Processo() {
  // vivo() reaps a child that has already finished, so only a running child gets killed.
  if (pid_ > 0 && vivo()) {
    ::kill(pid_, SIGKILL);
    int st;
    ::waitpid(pid_, &st, 0);
  }
}

bool Processo::vivo() {
  if (acabou_) return false;
  int st = 0;
  // WNOHANG makes waitpid return 0 while the child runs; that case, and any error, count as alive.
  if (::waitpid(pid_, &st, WNOHANG) == pid_) {
    acabou_ = true;
    status_ = statusDe(st);
    return false;
  }
  return true;
}

int Processo::terminar() {
  if (!vivo()) return status_;
  ::kill(pid_, SIGTERM);
  // A program that does not stop fails its test (killed: -1) instead of hanging it.
  if (!esperarAte([this] { return !vivo(); }, std::chrono::seconds(30))) {
    ::kill(pid_, SIGKILL);
    int st = 0;
    ::waitpid(pid_, &st, 0);
    acabou_ = true;
    status_ = statusDe(st);
  }
  return status_;
}

ProcessoComSaida::ProcessoComSaida(const std::vector<std::string>& args,
                                   const std::map<std::string, std::string>& ambiente) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return;
  // Only standard output is piped; standard error stays the parent's.
  pid_ = lancar(args, ambiente, p[1], -1);
  ::close(p[1]);
  saida_ = p[0];
}

ProcessoComSaida::~ProcessoComSaida() {
  // status_ is set only when sinalizar reaped the child.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int st;
    ::waitpid(pid_, &st, 0);
  }
  if (saida_ >= 0) ::close(saida_);
}

std::string ProcessoComSaida::lerAte(const std::function<bool(const std::string&)>& pronto,
                                     std::chrono::milliseconds limite) {
  auto fim = std::chrono::steady_clock::now() + limite;
  // pronto is tested before each read, so output gathered by an earlier call can satisfy it at
  // once.
  while (saida_ >= 0 && !pronto(lido_) && std::chrono::steady_clock::now() < fim) {
    pollfd f{saida_, POLLIN, 0};
    if (::poll(&f, 1, 100) <= 0) continue;
    char b[4096];
    ssize_t n = ::read(saida_, b, sizeof b);
    if (n > 0) {
      lido_.append(b, size_t(n));
    } else {
      ::close(saida_);
      saida_ = -1;
    }
  }
  return lido_;
}

std::optional<int> ProcessoComSaida::sinalizar(int sinal, std::chrono::milliseconds limite) {
  // status_ keeps the raw wait status, not statusDe's mapping.
  if (!status_ && pid_ > 0) ::kill(pid_, sinal);
  auto fim = std::chrono::steady_clock::now() + limite;
  while (!status_ && pid_ > 0) {
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
      status_ = st;
      break;
    }
    // Even with a zero limit, the process is checked once.
    if (std::chrono::steady_clock::now() > fim) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return status_;
}

bool sobWine() { return false; }

std::vector<std::string> semRede(std::vector<std::string> args) {
  std::vector<std::string> r{"unshare", "--net"};
  // Without root, a user namespace that maps the caller to root lets unshare create the network
  // namespace.
  if (::geteuid() != 0) r = {"unshare", "--user", "--map-root-user", "--net"};
  r.insert(r.end(), args.begin(), args.end());
  return r;
}

PastaTemporaria::PastaTemporaria() {
  std::string modelo = (std::filesystem::temp_directory_path() / "varsolin-teste-XXXXXX").string();
  // mkdtemp fills in the XXXXXX inside modelo; on failure the path stays empty and the destructor
  // removes nothing.
  caminho_ = ::mkdtemp(modelo.data()) ? modelo : "";
  pasta_ = caminho_;
}

PastaTemporaria::~PastaTemporaria() {
  std::error_code ec;
  if (!pasta_.empty()) std::filesystem::remove_all(pasta_, ec);
}

}  // namespace teste
