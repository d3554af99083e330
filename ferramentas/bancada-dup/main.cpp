// bancada-dup: the duplicator's benchmark, side by side with the plain-C reference
// forwarders (built at run time from their folder). Needs root: it makes two network
// namespaces joined by two veth pairs (the two links) and removes them at the end.
//
//   bancada-dup [--referencia PASTA] [--rodadas N]     run everything, print the table
//   bancada-dup duplicador --servidor IP:P --link DEV,IP [--link ...]
//   bancada-dup enviar --de IP:P --para IP:P [--para ...] -s BYTES -r PPS -t SEGUNDOS
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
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

std::atomic<bool> marcar{false}, sair{false};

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
  auto d = novoDuplicador(servidores, 1, protocolo::Token{1, 2, 3, 4, 5, 6, 7, 8});
  if (!d) morrer(d.error().texto);
  (*d)->atualizar(links);
  std::vector<std::shared_ptr<SocketUdp>> conns;
  (*d)->conns(conns);
  std::printf("porta %u\n", (*d)->porta());
  for (auto& c : conns) std::printf("link %u\n", c->porta());
  std::fflush(stdout);
  conns.clear();
  struct sigaction sa {};
  sa.sa_handler = [](int s) { (s == SIGUSR1 ? marcar : sair) = true; };
  ::sigaction(SIGUSR1, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  std::uint64_t base = 0;
  while (!sair) {
    if (marcar.exchange(false)) base = alocacoes.load();
    ::usleep(5000);
  }
  std::fprintf(stderr, "alocacoes %llu\n", (unsigned long long)(alocacoes.load() - base));
  std::fflush(stderr);
  std::quick_exit(0);
}

// ---- mode: relay-side sender with a WireGuard-like transport header ----

constexpr std::uint32_t MAGICO_BANCADA = 0x434E4150;  // what udpsink looks for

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
  return p;
}
std::string esperar(Proc& p) {
  int st;
  ::waitpid(p.pid, &st, 0);
  std::ifstream f(p.saida);
  return {std::istreambuf_iterator<char>(f), {}};
}
std::string parar(Proc& p) {
  ::kill(p.pid, SIGTERM);
  return esperar(p);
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

struct Encaminhador {
  Proc p;
  std::uint16_t porta = 0;
  std::vector<std::uint16_t> links;
};

// Upload side: local socket 127.0.0.1:59401 (reference) or the duplicator's port.
Encaminhador subida(Qual q) {
  Encaminhador e;
  if (q == Qual::nosso) {
    e.p = lancar(nsC, 1,
                 {eu, "duplicador", "--servidor", "198.18.9.9:59506", "--link", "c1,198.18.1.1", "--link",
                  "c2,198.18.2.1"});
    for (int i = 0; i < 100 && e.links.size() < 2; i++) {
      std::this_thread::sleep_for(20ms);
      std::istringstream in(ler(e.p));
      std::string w;
      unsigned v;
      e.links.clear();
      while (in >> w >> v) (w == "porta" ? e.porta : e.links.emplace_back()) = std::uint16_t(v);
    }
    if (e.links.size() < 2) morrer("o duplicador nao abriu: " + ler(e.p));
  } else {
    e.porta = 59401;
    e.p = lancar(nsC, 1,
                 {ref + "/fwd", "-m", q == Qual::plain ? "plain" : "mmsg", "-l", "127.0.0.1:59401", "-L",
                  "c1,198.18.1.1,198.18.1.2:7000", "-L", "c2,198.18.2.1,198.18.2.2:7000"});
    std::this_thread::sleep_for(200ms);
  }
  return e;
}

Encaminhador descida(Qual q) {
  if (q == Qual::nosso) return subida(q);
  Encaminhador e;
  e.links = {7001, 7001};
  e.p = lancar(nsC, 1,
               {ref + "/dedup", "-m", q == Qual::plain ? "plain" : "mmsg", "-f", "127.0.0.1:50000", "-L",
                "c1,198.18.1.1:7001", "-L", "c2,198.18.2.1:7001"});
  std::this_thread::sleep_for(200ms);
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

double mediana(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int driver(const std::vector<std::string>& a) {
  std::string pastaRef = "/work/shared/bench";
  int rodadas = 3;
  for (std::size_t i = 0; i + 1 < a.size(); i += 2) {
    if (a[i] == "--referencia") pastaRef = a[i + 1];
    if (a[i] == "--rodadas") rodadas = std::stoi(a[i + 1]);
  }
  if (::geteuid() != 0) morrer("precisa de root (namespaces de rede)");
  eu = fs::canonical("/proc/self/exe").string();
  char modelo[] = "/tmp/bancada-dup-XXXXXX";
  if (!::mkdtemp(modelo)) morrer("mkdtemp");
  ref = modelo;
  for (auto p : {"fwd", "dedup", "udpsend", "udpsink"})
    sh(std::string("cc -O2 -o ") + ref + "/" + p + " " + pastaRef + "/" + p + ".c");
  nsC = "dupb" + std::to_string(::getpid()) + "c";
  nsS = "dupb" + std::to_string(::getpid()) + "s";
  std::atexit([] {
    desmontarNamespaces();
    fs::remove_all(ref);
  });
  montarNamespaces();

  const Qual todos[] = {Qual::plain, Qual::mmsg, Qual::nosso};
  std::map<std::pair<std::string, Qual>, std::vector<double>> v;
  std::map<Qual, long> alocs;
  // Scenario by scenario, the three forwarders back to back, so load drift on a shared
  // machine hits all three alike.
  for (int r = 0; r < rodadas; r++) {
    std::fprintf(stderr, "rodada %d de %d\n", r + 1, rodadas);
    auto guardar = [&](const std::string& k, Qual q, Medida m) {
      v[{k, q}].push_back(m.taxa);
      v[{k + " cpu", q}].push_back(m.cpuUs);
      if (m.alocs >= 0) alocs[q] = std::max(alocs[q], m.alocs);
    };
    for (auto q : todos) guardar("subida 100", q, vazaoSubida(q, 100));
    for (auto q : todos) guardar("subida 1400", q, vazaoSubida(q, 1400));
    for (auto q : todos) guardar("descida 100", q, vazaoDescida(q, 100));
    for (auto q : todos) {
      auto ls = latencia(q, true);
      v[{"lat subida p50", q}].push_back(ls.p50);
      v[{"lat subida p99", q}].push_back(ls.p99);
    }
    for (auto q : todos) {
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
  std::printf("medians of %d rounds\n\n", rodadas);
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
