#include "plataforma/processo.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "base/texto.h"
#include "plataforma/linux/escrita.h"

extern char** environ;

namespace varsolin {

namespace {

// pidfds keep signals from reaching a process that reused the pid of a reaped child.
int abrirPidfd(pid_t pid) { return int(::syscall(SYS_pidfd_open, pid, 0)); }
int sinalizar(std::intptr_t pidfd, int sinal) {
  return int(::syscall(SYS_pidfd_send_signal, int(pidfd), sinal, nullptr, 0));
}

void fecharFd(std::intptr_t& fd) {
  if (fd >= 0) ::close(int(fd));
  fd = -1;
}

// What the child reports on its warning pipe before it ends: the step that failed and errno.
enum Etapa : int { etapaExec = 0, etapaCapacidade = 1 };

[[noreturn]] void avisarEsair(int aviso, Etapa etapa) {
  int r[2] = {etapa, errno};
  [[maybe_unused]] auto n = ::write(aviso, r, sizeof r);
  ::_exit(127);
}

// Hands CAP_NET_ADMIN to the program about to run: an ordinary executable keeps only
// the ambient set across exec, and a capability enters it only through the inheritable
// one. Only this child's sets change; our process keeps empty inheritable and ambient
// sets, so no other child gets anything. Without it in our permitted set (a plain user
// or a test's stand-in run) nothing is raised. Raw syscalls: we are between fork and exec.
bool passarAdministracaoDeRede() {
  __user_cap_header_struct cabecalho{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct dados[_LINUX_CAPABILITY_U32S_3]{};
  if (::syscall(SYS_capget, &cabecalho, dados) != 0) return false;
  constexpr std::uint32_t bit = 1u << CAP_NET_ADMIN;  // in the first word
  if (!(dados[0].permitted & bit)) return true;
  dados[0].inheritable |= bit;
  return ::syscall(SYS_capset, &cabecalho, dados) == 0 &&
         ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_NET_ADMIN, 0, 0) == 0;
}

// Between fork and exec only async-signal-safe calls.
[[noreturn]] void filho(pid_t pai, const char* programa, int fdPrograma,
                        const std::vector<std::intptr_t>& herdados, char* const* argv, int nulo, int saida,
                        int aviso, Privilegio privilegio) {
  // The engine must not outlive us: SIGKILL when the forking thread (our waiter) ends.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != pai) ::_exit(127);
  // The child starts with a clean signal state whatever our threads had blocked or ignored.
  sigset_t vazio;
  sigemptyset(&vazio);
  ::sigprocmask(SIG_SETMASK, &vazio, nullptr);
  struct sigaction padrao {};
  padrao.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; s++) ::sigaction(s, &padrao, nullptr);
  ::dup2(nulo, 0);
  ::dup2(saida, 1);
  ::dup2(saida, 2);
  // The sealed files the arguments name, at the numbers they hold here.
  for (auto fd : herdados) ::fcntl(int(fd), F_SETFD, 0);
  if (privilegio == Privilegio::administrarRede && !passarAdministracaoDeRede())
    avisarEsair(aviso, etapaCapacidade);
  if (fdPrograma >= 0)
    ::syscall(SYS_execveat, fdPrograma, "", argv, environ, AT_EMPTY_PATH);
  else
    ::execve(programa, argv, environ);
  avisarEsair(aviso, etapaExec);
}

}  // namespace

Processo::~Processo() {
  fecharFd(processo_);
  fecharFd(leitura_);
  fecharFd(escrita_);
}

Resultado<std::shared_ptr<Processo>> Processo::iniciarSo(const std::filesystem::path& programa,
                                                         std::intptr_t fdPrograma,
                                                         const std::vector<std::intptr_t>& herdados,
                                                         const std::vector<std::string>& args,
                                                         Privilegio privilegio) {
  std::shared_ptr<Processo> p(new Processo());
  std::string caminho = programa.string();
  std::vector<std::string> textos = args;
  std::vector<char*> argv{caminho.data()};
  for (auto& a : textos) argv.push_back(a.data());
  argv.push_back(nullptr);

  auto erroInicio = [&](int codigo) {
    Erro e = erroDoSistema(codigo);
    return falha("fork/exec " + caminho + ": " + e.texto, codigo);
  };
  int saida[2], aviso[2];
  if (::pipe2(saida, O_CLOEXEC) != 0) return erroInicio(errno);
  p->leitura_ = saida[0];
  p->escrita_ = saida[1];
  if (::pipe2(aviso, O_CLOEXEC) != 0) return erroInicio(errno);
  int nulo = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (nulo < 0) {
    int e = errno;
    ::close(aviso[0]);
    ::close(aviso[1]);
    return erroInicio(e);
  }
  pid_t pai = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0)
    filho(pai, caminho.c_str(), int(fdPrograma), herdados, argv.data(), nulo, saida[1], aviso[1], privilegio);
  int eFork = errno;
  ::close(nulo);
  ::close(aviso[1]);
  if (pid < 0) {
    ::close(aviso[0]);
    return erroInicio(eFork);
  }
  int falhou[2] = {};
  ssize_t n;
  while ((n = ::read(aviso[0], falhou, sizeof falhou)) < 0 && errno == EINTR) {
  }
  ::close(aviso[0]);
  if (n == sizeof falhou) {
    int st;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    if (falhou[0] == etapaCapacidade)
      return falha("passando CAP_NET_ADMIN para " + caminho + ": " + erroDoSistema(falhou[1]).texto,
                   falhou[1]);
    return erroInicio(falhou[1]);
  }
  p->pid_ = pid;
  // Not waited for yet, so the pid still names our child.
  p->processo_ = abrirPidfd(pid);
  return p;
}

Resultado<std::size_t> Processo::ler(std::span<char> b) {
  for (;;) {
    ssize_t n = ::read(int(leitura_), b.data(), b.size());
    if (n >= 0) return std::size_t(n);
    if (errno != EINTR) return falha(ultimoErroDoSistema());
  }
}

std::optional<Erro> Processo::esperar() {
  int st = 0;
  while (::waitpid(pid_, &st, 0) < 0) {
    if (errno != EINTR) return ultimoErroDoSistema();
  }
  if (WIFEXITED(st)) {
    if (WEXITSTATUS(st) == 0) return std::nullopt;
    return Erro{formatar("exit status %d", WEXITSTATUS(st)), 0};
  }
  if (WIFSIGNALED(st)) return Erro{"signal: " + minusculas(::strsignal(WTERMSIG(st))), 0};
  return Erro{formatar("wait status %d", st), 0};
}

void Processo::fecharEscrita() {
  if (escritaFechada_) return;
  escritaFechada_ = true;
  fecharFd(escrita_);
}

Resultado<> Processo::terminar() {
  if (processo_ < 0) return falha("os: process not started");
  if (sinalizar(processo_, SIGTERM) != 0) return falha(ultimoErroDoSistema());
  return {};
}

void Job::fechar() {
  if (h_ == invalido) return;
  sinalizar(h_, SIGKILL);
  ::close(int(h_));
  h_ = invalido;
}

Resultado<Job> jobMataJunto(Processo& p) {
  // The parent-death signal already ties the child to us; the job is what lets its
  // owner kill it on close, as a Windows job does.
  if (p.nativo() < 0) return falha("pidfd indisponivel");
  int fd = ::fcntl(int(p.nativo()), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return falha(ultimoErroDoSistema());
  return Job(fd);
}

Resultado<> gravarExecutavel(const std::filesystem::path& caminho, std::string_view dados) {
  auto falhou = [&](std::string_view op) {
    Erro e = ultimoErroDoSistema();
    return falha(std::string(op) + " " + caminho.string() + ": " + e.texto, e.codigo);
  };
  int fd = ::open(caminho.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0700);
  if (fd < 0) return falhou("open");
  // An earlier file keeps its mode through O_TRUNC.
  if (::fchmod(fd, 0700) != 0) {
    auto e = falhou("chmod");
    ::close(fd);
    return e;
  }
  if (!linux_::escreverTudo(fd, dados)) {
    auto e = falhou("write");
    ::close(fd);
    return e;
  }
  if (::close(fd) != 0) return falhou("close");
  return {};
}

Resultado<> iniciarSolto(const std::filesystem::path& programa, const std::vector<std::string>& args) {
  std::string caminho = programa.string();
  std::vector<std::string> textos = args;
  std::vector<char*> argv{caminho.data()};
  for (auto& a : textos) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t acoes;
  posix_spawnattr_t atributos;
  posix_spawn_file_actions_init(&acoes);
  posix_spawnattr_init(&atributos);
  for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&acoes, fd, "/dev/null", O_RDWR, 0);
  // Our descriptors are all close-on-exec; the signal state starts clean.
  sigset_t vazio, todos;
  sigemptyset(&vazio);
  sigfillset(&todos);
  posix_spawnattr_setsigmask(&atributos, &vazio);
  posix_spawnattr_setsigdefault(&atributos, &todos);
  posix_spawnattr_setflags(&atributos, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  // glibc reports a failed exec here (and reaps that child).
  int e = ::posix_spawn(&pid, caminho.c_str(), &acoes, &atributos, argv.data(), environ);
  posix_spawnattr_destroy(&atributos);
  posix_spawn_file_actions_destroy(&acoes);
  if (e != 0) return falha("fork/exec " + caminho + ": " + erroDoSistema(e).texto, e);
  return {};
}

}  // namespace varsolin
