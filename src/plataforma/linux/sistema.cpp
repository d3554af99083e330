#include "plataforma/sistema.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

namespace varsolin {

namespace fs = std::filesystem;

namespace {
std::string ambiente(const char* nome) {
  const char* v = std::getenv(nome);
  return v ? v : "";
}
}  // namespace

fs::path pastaBaseDados() {
  if (auto v = ambiente("LOCALAPPDATA"); !v.empty()) return v;
  if (auto v = ambiente("XDG_DATA_HOME"); !v.empty()) return v;
  if (auto v = ambiente("HOME"); !v.empty()) return fs::path(v) / ".local" / "share";
  return {};
}

bool instanciaUnica() {
  // The lock is a flock held by an fd that is never closed: it ends with the process.
  fs::path arquivo;
  if (auto v = ambiente("XDG_RUNTIME_DIR"); !v.empty())
    arquivo = fs::path(v) / "Quendrix-instancia";
  else
    arquivo = "/tmp/Quendrix-instancia-" + std::to_string(::getuid());
  int fd = ::open(arquivo.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return true;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    bool outro = errno == EWOULDBLOCK;
    ::close(fd);
    return !outro;
  }
  return true;
}

std::string privilegioQueFalta() {
  __user_cap_header_struct cabecalho{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct dados[_LINUX_CAPABILITY_U32S_3]{};
  if (::syscall(SYS_capget, &cabecalho, dados) != 0 || !(dados[0].effective & (1u << CAP_NET_ADMIN))) {
    auto exe = caminhoExecutavel();
    std::string caminho = exe ? exe->string() : "/usr/bin/varsolin";
    return "O Varsolin não tem a permissão de administrar a rede (CAP_NET_ADMIN), sem a qual não cria o "
           "adaptador virtual nem muda a prioridade das internets. Reinstale o pacote do Varsolin ou dê a "
           "permissão com \"sudo setcap cap_net_admin=ep " +
           caminho + "\".";
  }
  // The engine opens the TUN device as the player: the capability does not pass file
  // permissions, which udev normally leaves open to all (0666). A missing device is the
  // engine's to report (it may be a module loaded on first open).
  if (::access("/dev/net/tun", R_OK | W_OK) != 0 && (errno == EACCES || errno == EPERM))
    return "O Varsolin não pode abrir /dev/net/tun, por onde o motor cria o adaptador virtual. Libere o "
           "acesso com \"sudo chmod 0666 /dev/net/tun\" (é como o udev costuma deixá-lo).";
  return "";
}

namespace {
int canoSaida[2] = {-1, -1};
extern "C" void aoSinal(int) {
  char c = 1;
  [[maybe_unused]] auto n = ::write(canoSaida[1], &c, 1);
}
}  // namespace

void esperarPedidoDeSaida() {
  // A self-pipe keeps the signal mask untouched, so children start with a normal one.
  if (canoSaida[0] < 0 && ::pipe2(canoSaida, O_CLOEXEC) != 0) return;
  struct sigaction sa {};
  sa.sa_handler = aoSinal;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  char c;
  while (::read(canoSaida[0], &c, 1) < 0 && errno == EINTR) {
  }
}

Resultado<fs::path> caminhoExecutavel() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return falha("/proc/self/exe: " + erroDoSistema(ec.value()).texto, ec.value());
  return p;
}

}  // namespace varsolin
