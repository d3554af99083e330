// bancada-dup: the duplicator's benchmark, side by side with the plain-C reference
// forwarders (built at run time from their folder). Needs root: it makes two network
// namespaces joined by two veth pairs (the two links) and removes them at the end.
//
//   bancada-dup [--rodadas N] [--datagramas N] [--so-contagens | --sem-contagens] [--perfis PASTA]
//               [--referencia PASTA]    counts per datagram, then timed rounds; prints the tables
//   bancada-dup duplicador --servidor IP:P --link DEV,IP [--link ...]
//   bancada-dup enviar --de IP:P --para IP:P [--para ...] -s BYTES -r PPS -t SEGUNDOS
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "rede/duplicador.h"

using namespace varsolin;
namespace fs = std::filesystem;

// ---- allocation counter (duplicator mode) ----

namespace {
std::atomic<std::uint64_t> alocacoes{0};
}
void* operator new(std::size_t n) {
  alocacoes.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

[[noreturn]] void morrer(const std::string& m) {
  std::fprintf(stderr, "bancada-dup: %s\n", m.c_str());
  std::exit(1);
}

Endereco endereco(const std::string& t) {
  auto e = lerEndereco(t);
  if (!e) morrer("endereco invalido: " + t);
  return *e;
}

// ---- mode: the duplicator under test ----

int modoDuplicador(const std::vector<std::string>& a) {
  std::vector<Endereco> servidores;
  std::vector<infoLink> links;
  for (std::size_t i = 0; i + 1 < a.size(); i += 2) {
    if (a[i] == "--servidor") {
      servidores.push_back(endereco(a[i + 1]));
    } else if (a[i] == "--link") {
      auto v = a[i + 1].find(',');
      if (v == std::string::npos) morrer("--link DEV,IP");
      infoLink l;
      l.id = l.nome = a[i + 1].substr(0, v);
      l.indice = ::if_nametoindex(l.id.c_str());
      l.luid = l.indice;
      auto ip = lerIp(a[i + 1].substr(v + 1));
      if (!ip || !l.indice) morrer("link invalido: " + a[i + 1]);
      l.ip = *ip;
      links.push_back(l);
    }
  }
  // Blocked before the tasks start, so only sigwait below takes them.
  sigset_t sinais;
  sigemptyset(&sinais);
  sigaddset(&sinais, SIGUSR1);
  sigaddset(&sinais, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &sinais, nullptr);
  auto d = novoDuplicador(servidores, 1, protocolo::Token{1, 2, 3, 4, 5, 6, 7, 8});
  if (!d) morrer(d.error().texto);
  (*d)->atualizar(links);
  std::vector<std::shared_ptr<SocketUdp>> conns;
  (*d)->conns(conns);
  std::printf("porta %u\n", (*d)->porta());
  for (auto& c : conns) std::printf("link %u\n", c->porta());
  std::fflush(stdout);
  conns.clear();
  // Waits without waking up: the counts of system calls take in every thread of ours.
  std::uint64_t base = 0;
  for (;;) {
    int s = 0;
    ::sigwait(&sinais, &s);
    if (s != SIGUSR1) break;
    base = alocacoes.load();
  }
  std::fprintf(stderr, "alocacoes %llu\n", (unsigned long long)(alocacoes.load() - base));
  std::fflush(stderr);
  std::quick_exit(0);
}

// ---- mode: relay-side sender with a WireGuard-like transport header ----

constexpr std::uint32_t MAGICO_BANCADA = 0x434E4150;  // what udpsink looks for
constexpr Ipv4 LOOPBACK_BANCADA = 0x7F000001;
constexpr Ipv4 LINK1 = 0xC6120101, LINK2 = 0xC6120201;  // 198.18.1.1, 198.18.2.1
constexpr Ipv4 SERVIDOR = 0xC6120909;                   // 198.18.9.9, the relay side

std::uint64_t agoraNs() {
  timespec t;
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return std::uint64_t(t.tv_sec) * 1000000000ull + std::uint64_t(t.tv_nsec);
}

int modoEnviar(const std::vector<std::string>& a) {
  Endereco de{};
  std::vector<Endereco> para;
  std::size_t tam = 100;
  double taxa = 0, segundos = 5;
  for (std::size_t i = 0; i + 1 < a.size(); i += 2) {
    if (a[i] == "--de") de = endereco(a[i + 1]);
    if (a[i] == "--para") para.push_back(endereco(a[i + 1]));
    if (a[i] == "-s") tam = std::stoul(a[i + 1]);
    if (a[i] == "-r") taxa = std::stod(a[i + 1]);
    if (a[i] == "-t") segundos = std::stod(a[i + 1]);
  }
  auto s = SocketUdp::abrir(de.ip, de.porta);
  if (!s) morrer(s.error().texto);
  int buf = 4 << 20;
  ::setsockopt(int(s->nativo()), SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
  // [0] 4 (transport), [4..11] sequence (key for both forwarders), then udpsink's payload.
  tam = std::max<std::size_t>(tam, 36);
  std::vector<std::uint8_t> d(tam * MAX_LOTE);
  std::array<Datagrama, MAX_LOTE> lote;
  for (std::size_t i = 0; i < MAX_LOTE; i++) lote[i] = {{d.data() + i * tam, tam}, tam, {}};
  auto encher = [&](Datagrama& x, std::uint64_t seq, std::uint64_t ts) {
    auto* p = x.buffer.data();
    p[0] = 4;
    std::memcpy(p + 4, &seq, 8);
    std::memcpy(p + 16, &MAGICO_BANCADA, 4);
    std::memcpy(p + 20, &seq, 8);
    std::memcpy(p + 28, &ts, 8);
  };
  std::uint64_t seq = 0, t0 = agoraNs(), fim = t0 + std::uint64_t(segundos * 1e9);
  if (taxa <= 0) {
    while (agoraNs() < fim) {
      auto ts = agoraNs();
      for (auto& x : lote) encher(x, seq++, ts);
      for (auto e : para) s->enviarLote(lote, e);
    }
  } else {
    for (std::uint64_t i = 0;; i++) {
      std::uint64_t devido = t0 + std::uint64_t(double(i) * 1e9 / taxa);
      if (devido >= fim) break;
      while (agoraNs() < devido) {
        timespec t{time_t(devido / 1000000000ull), long(devido % 1000000000ull)};
        ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr);
      }
      encher(lote[0], seq++, agoraNs());
      for (auto e : para) s->enviarLote(std::span(lote).first(1), e);
    }
  }
  return 0;
}

// ---- the driver ----

std::string eu;        // this program
std::string ref;       // built reference programs
std::string nsC, nsS;  // local side, relay side
// Put in front of the forwarder's command line (the count runs: valgrind).
std::vector<std::string> envoltorio;
std::string pastaPerfis;  // where the callgrind profiles of the longer runs are kept

std::string rodar(const std::string& cmd) {
  std::string r;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char b[4096];
    std::size_t n;
    while ((n = std::fread(b, 1, sizeof b, p)) > 0) r.append(b, n);
    ::pclose(p);
  }
  return r;
}

void sh(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) morrer("falhou: " + cmd);
}

std::vector<pid_t> filhos;  // every program started, to be stopped if the run dies

// A program in a namespace on one CPU; its output goes to a file.
struct Proc {
  pid_t pid = -1;
  std::string saida;
};
Proc lancar(const std::string& ns, int cpu, std::vector<std::string> args) {
  static int n = 0;
  Proc p;
  p.saida = ref + "/saida" + std::to_string(n++);
  std::vector<std::string> tudo = {"ip", "netns", "exec", ns, "taskset", "-c", std::to_string(cpu)};
  tudo.insert(tudo.end(), args.begin(), args.end());
  p.pid = ::fork();
  if (p.pid == 0) {
    FILE* f = std::fopen(p.saida.c_str(), "w");
    ::dup2(fileno(f), 1);
    ::dup2(fileno(f), 2);
    std::vector<char*> v;
    for (auto& s : tudo) v.push_back(s.data());
    v.push_back(nullptr);
    ::execvp(v[0], v.data());
    ::_exit(127);
  }
  filhos.push_back(p.pid);
  return p;
}
std::string esperar(Proc& p) {
  int st;
  ::waitpid(p.pid, &st, 0);
  std::ifstream f(p.saida);
  return {std::istreambuf_iterator<char>(f), {}};
}
// A signal that lands between a program's check of its stop flag and its blocking
// receive goes unseen (more likely under valgrind): it is sent again until the program ends.
std::string parar(Proc& p) {
  for (int i = 0;; i++) {
    if (i % 50 == 0) ::kill(p.pid, i < 2000 ? SIGTERM : SIGKILL);
    int st;
    if (::waitpid(p.pid, &st, WNOHANG) == p.pid) break;
    std::this_thread::sleep_for(10ms);
  }
  std::ifstream f(p.saida);
  return {std::istreambuf_iterator<char>(f), {}};
}
std::string ler(const Proc& p) {
  std::ifstream f(p.saida);
  return {std::istreambuf_iterator<char>(f), {}};
}

double cpuSegundos(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(f)), {});
  auto fim = s.rfind(')');
  std::istringstream in(s.substr(fim + 2));
  std::string campo;
  double ut = 0, st = 0;
  for (int i = 3; i <= 15 && in >> campo; i++) {
    if (i == 14) ut = std::stod(campo);
    if (i == 15) st = std::stod(campo);
  }
  return (ut + st) / double(::sysconf(_SC_CLK_TCK));
}

std::uint64_t pacotes(const std::string& ns, const std::string& dev, bool tx) {
  auto j = lerJson(rodar("ip -j -s -n " + ns + " link show dev " + dev));
  if (!j || !j->is_array() || j->empty()) return 0;
  return (*j)[0]["stats64"][tx ? "tx" : "rx"]["packets"].get<std::uint64_t>();
}

double campo(const std::string& texto, const std::string& nome) {
  auto i = texto.find(" " + nome + "=");
  if (i == std::string::npos) i = texto.find(nome + "=");
  if (i == std::string::npos) return -1;
  return std::atof(texto.c_str() + texto.find('=', i) + 1);
}

std::string cargaMedia() {
  std::ifstream f("/proc/loadavg");
  std::string a, b, c;
  f >> a >> b >> c;
  return a + " " + b + " " + c;
}

// The UDP sockets of a process's namespace: local address and bytes waiting to be read.
std::map<std::pair<Ipv4, std::uint16_t>, unsigned long> socketsUdp(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/net/udp");
  std::string linha;
  std::getline(f, linha);
  std::map<std::pair<Ipv4, std::uint16_t>, unsigned long> r;
  while (std::getline(f, linha)) {
    unsigned ip, porta;
    unsigned long tx, rx;
    if (std::sscanf(linha.c_str(), " %*d: %x:%x %*x:%*x %*x %lx:%lx", &ip, &porta, &tx, &rx) == 4)
      r[{ntohl(ip), std::uint16_t(porta)}] = rx;
  }
  return r;
}

// A forwarder is ready once its receiving sockets are bound: what is sent then waits in
// their queues. Under valgrind that takes seconds.
void esperarSockets(pid_t pid, const std::vector<Endereco>& es) {
  for (int i = 0; i < 3000; i++) {
    auto s = socketsUdp(pid);
    if (std::ranges::all_of(es, [&](const Endereco& e) { return s.contains({e.ip, e.porta}); })) return;
    std::this_thread::sleep_for(10ms);
  }
  morrer("o encaminhador nao abriu seus sockets");
}

void montarNamespaces() {
  std::string s = nsS, c = nsC;
  sh("ip netns add " + c + " && ip netns add " + s);
  sh("ip -n " + c + " link set lo up && ip -n " + s + " link set lo up");
  for (int i = 1; i <= 2; i++) {
    auto k = std::to_string(i);
    sh("ip link add c" + k + " netns " + c + " type veth peer name s" + k + " netns " + s);
    sh("ip -n " + c + " addr add 198.18." + k + ".1/24 dev c" + k);
    sh("ip -n " + s + " addr add 198.18." + k + ".2/24 dev s" + k);
    sh("ip -n " + c + " link set c" + k + " up && ip -n " + s + " link set s" + k + " up");
  }
  for (auto ns : {c, s}) sh("ip netns exec " + ns + " sysctl -qw net.ipv6.conf.all.disable_ipv6=1");
  for (int i = 1; i <= 2; i++) {
    auto k = std::to_string(i);
    auto mc = rodar("ip -n " + c + " -br link show c" + k + " | awk '{printf $3}'");
    auto ms = rodar("ip -n " + s + " -br link show s" + k + " | awk '{printf $3}'");
    sh("ip -n " + c + " neigh replace 198.18." + k + ".2 lladdr " + ms + " dev c" + k + " nud permanent");
    sh("ip -n " + s + " neigh replace 198.18." + k + ".1 lladdr " + mc + " dev s" + k + " nud permanent");
  }
  // The relay server's address, reachable over either link.
  sh("ip -n " + s + " addr add 198.18.9.9/32 dev lo");
  sh("ip -n " + c + " route add 198.18.9.9/32 via 198.18.1.2 dev c1");
  sh("ip -n " + c + " route add 198.18.9.9/32 via 198.18.2.2 dev c2 metric 10");
}

void desmontarNamespaces() {
  (void)std::system(("ip netns del " + nsC + " 2>/dev/null; ip netns del " + nsS + " 2>/dev/null").c_str());
}

enum class Qual { plain, mmsg, nosso };
const char* nomeDe(Qual q) {
  return q == Qual::plain ? "C plain" : q == Qual::mmsg ? "C batched" : "Varsolin";
}

struct Encaminhador {
  Proc p;
  std::uint16_t porta = 0;
  std::vector<std::uint16_t> links;
};

Proc lancarEncaminhador(std::vector<std::string> args) {
  args.insert(args.begin(), envoltorio.begin(), envoltorio.end());
  return lancar(nsC, 1, args);
}

// Upload side: local socket 127.0.0.1:59401 (reference) or the duplicator's port.
Encaminhador subida(Qual q) {
  Encaminhador e;
  if (q == Qual::nosso) {
    e.p = lancarEncaminhador({eu, "duplicador", "--servidor", "198.18.9.9:59506", "--link", "c1,198.18.1.1",
                              "--link", "c2,198.18.2.1"});
    for (int i = 0; i < 3000 && e.links.size() < 2; i++) {
      std::this_thread::sleep_for(10ms);
      // Its log shares the output: only the lines "porta N" and "link N" count.
      std::istringstream in(ler(e.p));
      e.links.clear();
      for (std::string linha; std::getline(in, linha);) {
        unsigned v;
        if (std::sscanf(linha.c_str(), "porta %u", &v) == 1) e.porta = std::uint16_t(v);
        if (std::sscanf(linha.c_str(), "link %u", &v) == 1) e.links.push_back(std::uint16_t(v));
      }
    }
    if (e.links.size() < 2) morrer("o duplicador nao abriu: " + ler(e.p));
  } else {
    e.porta = 59401;
    e.p =
        lancarEncaminhador({ref + "/fwd", "-m", q == Qual::plain ? "plain" : "mmsg", "-l", "127.0.0.1:59401",
                            "-L", "c1,198.18.1.1,198.18.1.2:7000", "-L", "c2,198.18.2.1,198.18.2.2:7000"});
    esperarSockets(e.p.pid, {{LOOPBACK_BANCADA, e.porta}});
  }
  return e;
}

Encaminhador descida(Qual q) {
  if (q == Qual::nosso) return subida(q);
  Encaminhador e;
  e.links = {7001, 7001};
  e.p = lancarEncaminhador({ref + "/dedup", "-m", q == Qual::plain ? "plain" : "mmsg", "-f",
                            "127.0.0.1:50000", "-L", "c1,198.18.1.1:7001", "-L", "c2,198.18.2.1:7001"});
  esperarSockets(e.p.pid, {{LINK1, 7001}, {LINK2, 7001}});
  return e;
}

struct Medida {
  double taxa = 0, cpuUs = 0;
  long alocs = -1;
};

// Upload blast: per-link datagrams/s from the veth counters over a 2.5 s window.
Medida vazaoSubida(Qual q, int tam) {
  auto e = subida(q);
  auto env = lancar(nsC, 0,
                    {ref + "/udpsend", "-d", "127.0.0.1:" + std::to_string(e.porta), "-s",
                     std::to_string(tam), "-r", "0", "-t", "5"});
  std::this_thread::sleep_for(1500ms);
  if (q == Qual::nosso) ::kill(e.p.pid, SIGUSR1);
  auto t0 = std::chrono::steady_clock::now();
  auto p0 = pacotes(nsC, "c1", true) + pacotes(nsC, "c2", true);
  auto c0 = cpuSegundos(e.p.pid);
  std::this_thread::sleep_for(2500ms);
  auto p1 = pacotes(nsC, "c1", true) + pacotes(nsC, "c2", true);
  auto c1 = cpuSegundos(e.p.pid);
  double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  esperar(env);
  auto fim = parar(e.p);
  Medida m;
  double porLink = double(p1 - p0) / 2;
  m.taxa = porLink / dt;
  m.cpuUs = porLink > 0 ? (c1 - c0) * 1e6 / porLink : 0;
  if (q == Qual::nosso) m.alocs = long(campo(fim, "alocacoes"));
  return m;
}

// Download blast: every datagram sent to both links; unique datagrams/s to the engine
// side, counted on the local namespace's loopback.
Medida vazaoDescida(Qual q, int tam) {
  auto e = descida(q);
  std::vector<std::string> sink = {
      ref + "/udpsink", "-b", "127.0.0.1:50000", "-o", q == Qual::nosso ? "16" : "0", "-t", "8", "-i", "1.5"};
  if (q == Qual::nosso) {
    sink.push_back("-p");
    sink.push_back("127.0.0.1:" + std::to_string(e.porta));
  }
  auto k = lancar(nsC, 0, sink);
  std::this_thread::sleep_for(300ms);
  auto env =
      lancar(nsS, 0,
             {eu, "enviar", "--de", "198.18.9.9:59506", "--para", "198.18.1.1:" + std::to_string(e.links[0]),
              "--para", "198.18.2.1:" + std::to_string(e.links[1]), "-s", std::to_string(tam), "-r", "0",
              "-t", "5"});
  std::this_thread::sleep_for(1500ms);
  if (q == Qual::nosso) ::kill(e.p.pid, SIGUSR1);
  auto t0 = std::chrono::steady_clock::now();
  auto p0 = pacotes(nsC, "lo", true);
  auto c0 = cpuSegundos(e.p.pid);
  std::this_thread::sleep_for(2500ms);
  auto p1 = pacotes(nsC, "lo", true);
  auto c1 = cpuSegundos(e.p.pid);
  double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  esperar(env);
  auto fim = parar(e.p);
  parar(k);
  Medida m;
  m.taxa = double(p1 - p0) / dt;
  m.cpuUs = p1 > p0 ? (c1 - c0) * 1e6 / double(p1 - p0) : 0;
  if (q == Qual::nosso) m.alocs = long(campo(fim, "alocacoes"));
  return m;
}

struct Latencia {
  double p50 = -1, p99 = -1;
};

// 1,000 datagrams/s for 7 s, first second dropped; one-way latency of the first copy.
Latencia latencia(Qual q, bool subindo) {
  Encaminhador e = subindo ? subida(q) : descida(q);
  Proc k, env;
  if (subindo) {
    std::string porta = q == Qual::nosso ? "59506" : "7000";
    k = lancar(nsS, 0,
               {ref + "/udpsink", "-b", "0.0.0.0:" + porta, "-o", "16", "-t", "10", "-i", "1.5", "-w", "1"});
    std::this_thread::sleep_for(300ms);
    env = lancar(nsC, 0,
                 {ref + "/udpsend", "-d", "127.0.0.1:" + std::to_string(e.porta), "-s", "100", "-r", "1000",
                  "-t", "7"});
  } else {
    std::vector<std::string> sink = {ref + "/udpsink",
                                     "-b",
                                     "127.0.0.1:50000",
                                     "-o",
                                     q == Qual::nosso ? "16" : "0",
                                     "-t",
                                     "10",
                                     "-i",
                                     "1.5",
                                     "-w",
                                     "1"};
    if (q == Qual::nosso) {
      sink.push_back("-p");
      sink.push_back("127.0.0.1:" + std::to_string(e.porta));
    }
    k = lancar(nsC, 0, sink);
    std::this_thread::sleep_for(300ms);
    env = lancar(
        nsS, 0,
        {eu, "enviar", "--de", "198.18.9.9:59506", "--para", "198.18.1.1:" + std::to_string(e.links[0]),
         "--para", "198.18.2.1:" + std::to_string(e.links[1]), "-s", "100", "-r", "1000", "-t", "7"});
  }
  esperar(env);
  auto r = esperar(k);
  parar(e.p);
  auto i = r.find("lat_first_us");
  if (i == std::string::npos) return {};
  auto t = r.substr(i);
  return {campo(t, "p50"), campo(t, "p99")};
}

// ---- counts that do not depend on the machine's load ----

// A socket opened inside a namespace; it stays there when this thread comes back.
SocketUdp socketEm(const std::string& ns, Endereco onde) {
  int volta = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  int alvo = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
  if (volta < 0 || alvo < 0 || ::setns(alvo, CLONE_NEWNET) != 0) morrer("setns " + ns);
  auto s = SocketUdp::abrir(onde.ip, onde.porta);
  if (::setns(volta, CLONE_NEWNET) != 0) morrer("setns de volta");
  ::close(volta);
  ::close(alvo);
  if (!s) morrer(paraTexto(onde) + ": " + s.error().texto);
  return std::move(*s);
}

// Every thread of the process asleep (waiting in a system call).
bool quieto(pid_t pid) {
  std::error_code erro;
  for (auto& t : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", erro)) {
    std::ifstream f(t.path() / "stat");
    std::string s((std::istreambuf_iterator<char>(f)), {});
    auto i = s.rfind(')');
    if (i == std::string::npos || i + 2 >= s.size() || s[i + 2] != 'S') return false;
  }
  return !erro;
}

// Datagrams sent one at a time: the next one leaves only when the last one's copies came
// out on both links (upload), or its first copy reached the engine's side and its second
// copy was taken from the other link's queue and the forwarder is asleep again (download). Every batch of
// every forwarder then holds one datagram, whatever the load: the counts measure the work per datagram
// including everything done once per batch.
struct UmAUm {
  pid_t pid = -1;
  bool subindo = true;
  SocketUdp env, sai;              // sender, receiving end
  std::vector<Endereco> destinos;  // upload: the local port; download: the two links
  std::size_t pos = 0;             // where the receiving end finds the marker and sequence
  std::uint64_t seq = 1;

  bool chegou(std::uint64_t s) {
    std::array<std::uint8_t, 2048> b;
    Endereco de;
    for (;;) {
      auto r = sai.receber(b, de, 10000);
      if (!r) return false;
      std::uint32_t m;
      std::uint64_t n;
      if (*r < pos + 12) continue;
      std::memcpy(&m, b.data() + pos, 4);
      std::memcpy(&n, b.data() + pos + 4, 8);
      if (m == MAGICO_BANCADA && n == s) return true;  // pings and late copies are skipped
    }
  }

  void enviar(int n) {
    std::array<std::uint8_t, 100> d{};
    for (int i = 0; i < n; i++, seq++) {
      if (subindo) {
        std::memcpy(d.data(), &MAGICO_BANCADA, 4);
        std::memcpy(d.data() + 4, &seq, 8);
        (void)env.enviar(d, destinos[0]);
        if (!chegou(seq) || !chegou(seq)) morrer("datagrama " + std::to_string(seq) + " nao chegou");
        continue;
      }
      // A WireGuard transport message: type 4, key in bytes 4 to 15 (both forwarders).
      d[0] = 4;
      std::memcpy(d.data() + 4, &seq, 8);
      std::memcpy(d.data() + 16, &MAGICO_BANCADA, 4);
      std::memcpy(d.data() + 20, &seq, 8);
      // The first copy always on link 1, the second on link 2: the next first copy then
      // never lands in a queue that the forwarder is still draining.
      (void)env.enviar(d, destinos[0]);
      if (!chegou(seq)) morrer("datagrama " + std::to_string(seq) + " nao chegou");
      (void)env.enviar(d, destinos[1]);
      auto onde = std::pair{destinos[1].ip, destinos[1].porta};
      for (int t = 0;; t++) {
        auto s = socketsUdp(pid);
        if (auto i = s.find(onde); i != s.end() && i->second == 0 && quieto(pid)) break;
        if (t > 100000) morrer("a segunda copia ficou na fila");
        std::this_thread::yield();
      }
    }
  }
};

UmAUm prepararUmAUm(Qual q, bool subindo, const Encaminhador& e) {
  UmAUm t;
  t.pid = e.p.pid;
  t.subindo = subindo;
  if (subindo) {
    t.env = socketEm(nsC, {LOOPBACK_BANCADA, 0});
    t.sai = socketEm(nsS, q == Qual::nosso ? Endereco{SERVIDOR, 59506} : Endereco{0, 7000});
    t.destinos = {{LOOPBACK_BANCADA, e.porta}};
    t.pos = 16;
    return t;
  }
  t.env = socketEm(nsS, {SERVIDOR, 59506});
  t.sai = socketEm(nsC, {LOOPBACK_BANCADA, 50000});
  t.destinos = {{LINK1, e.links[0]}, {LINK2, e.links[1]}};
  t.pos = q == Qual::nosso ? 16 : 0;
  if (q == Qual::nosso) {
    // The duplicator learns the engine's address from an upward datagram; it has noted
    // it once that datagram reaches the relay side.
    std::array<std::uint8_t, 100> d{};
    std::memcpy(d.data(), &MAGICO_BANCADA, 4);
    (void)t.sai.enviar(d, {LOOPBACK_BANCADA, e.porta});
    for (;;) {
      std::array<std::uint8_t, 2048> b;
      Endereco de;
      auto r = t.env.receber(b, de, 10000);
      if (!r) morrer("o duplicador nao passou o datagrama do motor");
      std::uint32_t m;
      std::memcpy(&m, b.data() + 16, 4);
      if (*r == 116 && m == MAGICO_BANCADA) break;
    }
  }
  return t;
}

using Chamadas = std::map<std::string, std::uint64_t>;

// strace's trace of every thread: calls per name, of the threads that receive datagrams.
// The duplicator's ping task sends by the clock, not per datagram, and receives nothing.
// A blocking receive whose wait ran out (the duplicator's upload task wakes up every
// 100 ms while the engine is quiet) is also the clock's: it is counted under its own name.
Chamadas lerStrace(const std::string& arquivo) {
  std::ifstream f(arquivo);
  std::map<long, Chamadas> porThread;
  std::map<long, std::pair<std::string, std::string>> pendente;  // a call split by another thread's
  auto anotar = [&](long tid, const std::string& nome, const std::string& texto) {
    bool esgotou = nome.rfind("recv", 0) == 0 && texto.find("EAGAIN") != std::string::npos &&
                   texto.find("MSG_DONTWAIT") == std::string::npos;
    porThread[tid][esgotou ? nome + " (wait ran out)" : nome]++;
  };
  for (std::string linha; std::getline(f, linha);) {
    char nome[64];
    long tid;
    if (std::sscanf(linha.c_str(), "%ld <... %63[a-z0-9_] resumed>", &tid, nome) == 2) {
      auto p = pendente.find(tid);
      if (p != pendente.end()) anotar(tid, p->second.first, p->second.second + linha);
      pendente.erase(tid);
      continue;
    }
    // "TID name(" opens a call; signal and exit lines do not.
    if (std::sscanf(linha.c_str(), "%ld %63[a-z0-9_](", &tid, nome) != 2 ||
        linha.find('(') != linha.find(nome) + std::strlen(nome))
      continue;
    if (linha.find("<unfinished ...>") != std::string::npos)
      pendente[tid] = {nome, linha};
    else
      anotar(tid, nome, linha);
  }
  Chamadas c;
  for (auto& [tid, nomes] : porThread) {
    bool recebe = false;
    for (auto& [nome, n] : nomes) recebe |= nome.rfind("recv", 0) == 0 || nome == "epoll_wait";
    if (recebe)
      for (auto& [nome, n] : nomes) c[nome] += n;
  }
  return c;
}

bool rastreado(pid_t pid, pid_t rastreador) {
  std::error_code erro;
  for (auto& t : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", erro)) {
    std::ifstream f(t.path() / "status");
    std::string linha;
    bool achou = false;
    while (std::getline(f, linha))
      if (linha.rfind("TracerPid:", 0) == 0) achou = std::atoi(linha.c_str() + 10) == rastreador;
    if (!achou) return false;
  }
  return !erro;
}

// System calls of the forwarder's receiving threads while n datagrams pass.
Chamadas chamadasDurante(UmAUm& t, int n) {
  static int k = 0;
  std::string arq = ref + "/strace" + std::to_string(k++);
  pid_t s = ::fork();
  if (s == 0) {
    int nulo = ::open("/dev/null", O_WRONLY);
    ::dup2(nulo, 2);
    ::execlp("strace", "strace", "-f", "-qq", "-p", std::to_string(t.pid).c_str(), "-o", arq.c_str(),
             nullptr);
    ::_exit(127);
  }
  for (int i = 0; !rastreado(t.pid, s); i++) {
    if (i > 1000) morrer("strace nao se ligou ao encaminhador");
    std::this_thread::sleep_for(10ms);
  }
  t.enviar(n);
  ::kill(s, SIGINT);
  int st;
  ::waitpid(s, &st, 0);
  return lerStrace(arq);
}

// User-space instructions of one run of the forwarder under callgrind, n datagrams.
// The duplicator counts its data-path tasks only: its ping task works by the clock.
std::uint64_t instrucoesDeUmaVez(Qual q, bool subindo, int n) {
  static int k = 0;
  std::string arq = ref + "/callgrind" + std::to_string(k++);
  envoltorio = {"valgrind", "--tool=callgrind", "--callgrind-out-file=" + arq, "--log-file=" + arq + ".log"};
  if (q == Qual::nosso) {
    envoltorio.push_back("--toggle-collect=varsolin::Duplicador::subir()");
    envoltorio.push_back("--toggle-collect=varsolin::Duplicador::descer(*");
  } else {
    envoltorio.push_back("--toggle-collect=main");
  }
  Encaminhador e = subindo ? subida(q) : descida(q);
  envoltorio.clear();
  {
    auto t = prepararUmAUm(q, subindo, e);
    t.enviar(n);
  }
  parar(e.p);
  std::ifstream f(arq);
  std::string linha;
  std::uint64_t total = 0;
  while (std::getline(f, linha))
    if (linha.rfind("totals:", 0) == 0 || linha.rfind("summary:", 0) == 0)
      total = std::stoull(linha.substr(8));
  if (total == 0) morrer("callgrind nao deixou contagem: " + arq);
  if (!pastaPerfis.empty()) {
    std::string nome = std::string(q == Qual::plain  ? "plain"
                                   : q == Qual::mmsg ? "mmsg"
                                                     : "varsolin") +
                       (subindo ? "-subida-" : "-descida-") + std::to_string(n) + ".callgrind";
    fs::create_directories(pastaPerfis);
    fs::copy_file(arq, fs::path(pastaPerfis) / nome, fs::copy_options::overwrite_existing);
  }
  return total;
}

struct Contagem {
  double chamadas = 0;
  std::map<std::string, long long> porNome;  // per 1000 datagrams, to keep fractions
  int n1 = 0, n2 = 0;
  double instrucoes = 0;
  std::uint64_t i1 = 0, i2 = 0;
};

// Per datagram, from the difference between n1 and n2 datagrams, so what is done once
// (start-up, attaching, the first datagram of a run) cancels out.
Contagem contar(Qual q, bool subindo, int n1, int n2) {
  Contagem c;
  c.n1 = n1;
  c.n2 = n2;
  {
    Encaminhador e = subindo ? subida(q) : descida(q);
    auto t = prepararUmAUm(q, subindo, e);
    t.enviar(200);
    auto a = chamadasDurante(t, n1), b = chamadasDurante(t, n2);
    for (auto& [nome, v] : b) {
      double d = (double(v) - double(a[nome])) / double(n2 - n1);
      if (std::abs(d) >= 0.0005) c.porNome[nome] = std::llround(d * 1000);
      if (nome.find("(wait ran out)") == std::string::npos) c.chamadas += d;
    }
    t = {};
    parar(e.p);
  }
  c.i1 = instrucoesDeUmaVez(q, subindo, n1);
  c.i2 = instrucoesDeUmaVez(q, subindo, n2);
  c.instrucoes = (double(c.i2) - double(c.i1)) / double(n2 - n1);
  return c;
}

double mediana(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void imprimirContagens(int n) {
  const Qual todos[] = {Qual::plain, Qual::mmsg, Qual::nosso};
  std::map<std::pair<bool, Qual>, Contagem> c;
  for (bool subindo : {true, false})
    for (auto q : todos) {
      std::fprintf(stderr, "contando: %s, %s\n", nomeDe(q), subindo ? "subida" : "descida");
      c[{subindo, q}] = contar(q, subindo, n / 5, n);
    }
  std::printf("## Counts per datagram, one datagram at a time (%d minus %d datagrams)\n\n", n, n / 5);
  std::printf("| figure | C plain | C batched | Varsolin | Varsolin vs batched |\n|---|---|---|---|---|\n");
  for (bool subindo : {true, false}) {
    const char* d =
        subindo ? "upload 100 B, per datagram" : "download 100 B x2 links, per delivered datagram";
    auto p = c[{subindo, Qual::plain}], b = c[{subindo, Qual::mmsg}], v = c[{subindo, Qual::nosso}];
    std::printf("| %s: system calls | %.3f | %.3f | %.3f | %.3fx |\n", d, p.chamadas, b.chamadas, v.chamadas,
                b.chamadas > 0 ? v.chamadas / b.chamadas : 0);
    std::printf("| %s: user-space instructions | %.0f | %.0f | %.0f | %.3fx |\n", d, p.instrucoes,
                b.instrucoes, v.instrucoes, b.instrucoes > 0 ? v.instrucoes / b.instrucoes : 0);
  }
  std::printf(
      "\n| forwarder, direction | system calls per datagram, by name (\"wait ran out\": by the clock, not in "
      "the total) | instructions, %d and %d datagrams |\n",
      n / 5, n);
  std::printf("|---|---|---|\n");
  for (bool subindo : {true, false})
    for (auto q : todos) {
      auto& x = c[{subindo, q}];
      std::string nomes;
      for (auto& [nome, mil] : x.porNome) {
        char b[64];
        std::snprintf(b, sizeof b, "%s%s %.3f", nomes.empty() ? "" : ", ", nome.c_str(), double(mil) / 1000);
        nomes += b;
      }
      std::printf("| %s, %s | %s | %llu, %llu |\n", nomeDe(q), subindo ? "upload" : "download", nomes.c_str(),
                  (unsigned long long)x.i1, (unsigned long long)x.i2);
    }
  std::printf("\n");
  std::fflush(stdout);
}

bool temPrograma(const char* p) {
  return std::system((std::string("command -v ") + p + " >/dev/null").c_str()) == 0;
}

int driver(const std::vector<std::string>& a) {
  std::string pastaRef = "/work/shared/bench";
  int rodadas = 3, datagramas = 5000;
  bool contagens = true, tempos = true;
  for (std::size_t i = 0; i < a.size(); i++) {
    bool temValor = i + 1 < a.size();
    if (a[i] == "--referencia" && temValor)
      pastaRef = a[++i];
    else if (a[i] == "--rodadas" && temValor)
      rodadas = std::stoi(a[++i]);
    else if (a[i] == "--datagramas" && temValor)
      datagramas = std::max(50, std::stoi(a[++i]));
    else if (a[i] == "--perfis" && temValor)
      pastaPerfis = fs::absolute(a[++i]).string();
    else if (a[i] == "--so-contagens")
      tempos = false;
    else if (a[i] == "--sem-contagens")
      contagens = false;
    else
      morrer(
          "uso: bancada-dup [--rodadas N] [--datagramas N] [--so-contagens | --sem-contagens] "
          "[--perfis PASTA] [--referencia PASTA]");
  }
  if (::geteuid() != 0) morrer("precisa de root (namespaces de rede)");
  if (contagens && (!temPrograma("valgrind") || !temPrograma("strace")))
    morrer(
        "as contagens precisam de valgrind e strace (apt-get install valgrind strace), ou --sem-contagens");
  eu = fs::canonical("/proc/self/exe").string();
  char modelo[] = "/tmp/bancada-dup-XXXXXX";
  if (!::mkdtemp(modelo)) morrer("mkdtemp");
  ref = modelo;
  for (auto p : {"fwd", "dedup", "udpsend", "udpsink"})
    sh(std::string("cc -O2 -g -o ") + ref + "/" + p + " " + pastaRef + "/" + p + ".c");
  nsC = "dupb" + std::to_string(::getpid()) + "c";
  nsS = "dupb" + std::to_string(::getpid()) + "s";
  std::atexit([] {
    // A child not yet waited for still holds its pid: only those are ours to stop.
    for (pid_t p : filhos)
      if (int st; ::waitpid(p, &st, WNOHANG) == 0) {
        ::kill(p, SIGKILL);
        ::waitpid(p, &st, 0);
      }
    desmontarNamespaces();
    fs::remove_all(ref);
  });
  montarNamespaces();
  std::printf("load average at the start: %s\n\n", cargaMedia().c_str());
  if (contagens) imprimirContagens(datagramas);
  if (!tempos) return 0;

  const Qual todos[] = {Qual::plain, Qual::mmsg, Qual::nosso};
  std::map<std::pair<std::string, Qual>, std::vector<double>> v;
  std::map<Qual, long> alocs;
  std::vector<std::string> cargas;
  // Each scenario runs the three forwarders back to back, and each round starts them one
  // further along (A B C, B C A, C A B), so a burst of load hits all three alike.
  for (int r = 0; r < rodadas; r++) {
    cargas.push_back(cargaMedia());
    std::fprintf(stderr, "rodada %d de %d (carga %s)\n", r + 1, rodadas, cargas.back().c_str());
    std::vector<Qual> ordem;
    for (int i = 0; i < 3; i++) ordem.push_back(todos[(r + i) % 3]);
    auto guardar = [&](const std::string& k, Qual q, Medida m) {
      v[{k, q}].push_back(m.taxa);
      v[{k + " cpu", q}].push_back(m.cpuUs);
      if (m.alocs >= 0) alocs[q] = std::max(alocs[q], m.alocs);
    };
    for (auto q : ordem) guardar("subida 100", q, vazaoSubida(q, 100));
    for (auto q : ordem) guardar("subida 1400", q, vazaoSubida(q, 1400));
    for (auto q : ordem) guardar("descida 100", q, vazaoDescida(q, 100));
    for (auto q : ordem) {
      auto ls = latencia(q, true);
      v[{"lat subida p50", q}].push_back(ls.p50);
      v[{"lat subida p99", q}].push_back(ls.p99);
    }
    for (auto q : ordem) {
      auto ld = latencia(q, false);
      v[{"lat descida p50", q}].push_back(ld.p50);
      v[{"lat descida p99", q}].push_back(ld.p99);
    }
  }
  struct Linha {
    const char* chave;
    const char* titulo;
    bool latencia;
  } linhas[] = {
      {"subida 100", "upload 100 B, datagrams/s per link", false},
      {"subida 100 cpu", "  CPU us per upward datagram (lower: better)", false},
      {"subida 1400", "upload 1400 B, datagrams/s per link", false},
      {"subida 1400 cpu", "  CPU us per upward datagram (lower: better)", false},
      {"descida 100", "download 100 B x2 links, unique datagrams/s", false},
      {"descida 100 cpu", "  CPU us per delivered datagram (lower: better)", false},
      {"lat subida p50", "upload latency p50 us @1000/s", true},
      {"lat subida p99", "upload latency p99 us @1000/s", true},
      {"lat descida p50", "download latency p50 us @1000/s", true},
      {"lat descida p99", "download latency p99 us @1000/s", true},
  };
  std::printf("## Every round (load average at each round's start: ");
  for (std::size_t i = 0; i < cargas.size(); i++) std::printf("%s%s", i ? "; " : "", cargas[i].c_str());
  std::printf(")\n\n| figure | forwarder |");
  for (int r = 0; r < rodadas; r++) std::printf(" %d |", r + 1);
  std::printf(" min | median | max |\n|---|---|");
  for (int r = 0; r < rodadas + 3; r++) std::printf("---|");
  std::printf("\n");
  for (auto& l : linhas)
    for (auto q : todos) {
      auto& x = v[{l.chave, q}];
      std::printf("| %s | %s |", l.titulo, nomeDe(q));
      for (double y : x) std::printf(" %.1f |", y);
      std::printf(" %.1f | %.1f | %.1f |\n", *std::ranges::min_element(x), mediana(x),
                  *std::ranges::max_element(x));
    }
  std::printf("\n## Medians of %d rounds\n\n", rodadas);
  std::printf("| %-45s | %10s | %10s | %10s | %-14s | %-14s |\n", "figure", "C plain", "C batched",
              "Varsolin", "vs plain", "vs batched");
  std::printf("|%s|%s|%s|%s|%s|%s|\n", std::string(47, '-').c_str(), std::string(12, '-').c_str(),
              std::string(12, '-').c_str(), std::string(12, '-').c_str(), std::string(16, '-').c_str(),
              std::string(16, '-').c_str());
  for (auto& l : linhas) {
    double p = mediana(v[{l.chave, Qual::plain}]), b = mediana(v[{l.chave, Qual::mmsg}]),
           n = mediana(v[{l.chave, Qual::nosso}]);
    char rp[32], rb[32];
    if (l.latencia) {
      std::snprintf(rp, sizeof rp, "%+.1f us", n - p);
      std::snprintf(rb, sizeof rb, "%+.1f us", n - b);
    } else {
      std::snprintf(rp, sizeof rp, "%.2fx", p > 0 ? n / p : 0);
      std::snprintf(rb, sizeof rb, "%.2fx", b > 0 ? n / b : 0);
    }
    std::printf("| %-45s | %10.1f | %10.1f | %10.1f | %-14s | %-14s |\n", l.titulo, p, b, n, rp, rb);
  }
  std::printf("\nVarsolin heap allocations during the measured windows (all runs, max): %ld\n",
              alocs[Qual::nosso]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  if (!a.empty() && a[0] == "duplicador") return modoDuplicador({a.begin() + 1, a.end()});
  if (!a.empty() && a[0] == "enviar") return modoEnviar({a.begin() + 1, a.end()});
  return driver(a);
}
