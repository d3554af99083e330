#include "wireguard.h"

#include <arpa/inet.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

namespace substituto {

namespace {

// The stand-in links nothing of ours (the core embeds it), so errors are plain texts:
// empty means success.
using Erro = std::string;

// What the stand-in takes from the document.
struct Plano {
  std::string interface;
  std::vector<std::string> enderecos;  // the adapter's, then the endpoint's, with prefixes
  std::string ipTunel;                 // the endpoint's first address: source of the routes
  std::string ipAdaptador;             // the adapter's: what the game's connections show
  int mtu = 0;
  int portaLocal = 0;        // 0: any
  std::string chavePrivada;  // hex, as wireguard-go's control socket wants keys
  std::string chavePar;
  std::string par;  // "ip:port"; empty: learned from the peer's first datagram
  int keepalive = 0;
  std::vector<std::string> permitidos;
  std::string tag;  // the endpoint's, as the route rules name it
};

// The document's route rule for the game: TCP of a process whose executable path
// matches goes to the endpoint, except the ports that an earlier rule for the same
// processes sends direct. The real engine applies it per connection; the stand-in
// routes each such connection's destination into the adapter as it sees it.
struct RegraJogo {
  std::regex caminho;
  std::set<int> diretas;
};

Erro base64ParaHex(const std::string& b64, std::string& hex) {
  static constexpr std::string_view alfabeto =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // 32 bytes: 43 characters (the last holds 2 spare bits) and one "=".
  if (b64.size() != 44 || b64[43] != '=') return "chave invalida: " + b64;
  hex.clear();
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < 43; i++) {
    auto v = alfabeto.find(b64[i]);
    if (v == std::string_view::npos) return "chave invalida: " + b64;
    acc = acc << 6 | std::uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      char b[3];
      std::snprintf(b, sizeof b, "%02x", (acc >> bits) & 0xFF);
      hex += b;
    }
  }
  return "";
}

// "a.b.c.d" or "a.b.c.d/n": the address with a prefix, and the bare address.
Erro cidr(const std::string& t, std::string* comPrefixo = nullptr, std::string* ip = nullptr) {
  auto barra = t.find('/');
  std::string so = t.substr(0, barra);
  in_addr a;
  if (::inet_pton(AF_INET, so.c_str(), &a) != 1) return "endereco invalido: " + t;
  std::string n = barra == std::string::npos ? "32" : t.substr(barra + 1);
  if (n.empty() || n.size() > 2 || n.find_first_not_of("0123456789") != std::string::npos ||
      std::stoi(n) > 32)
    return "prefixo invalido: " + t;
  if (comPrefixo) *comPrefixo = so + "/" + n;
  if (ip) *ip = so;
  return "";
}

Erro lerPlano(const std::string& texto, Plano& p) {
  try {
    auto doc = nlohmann::json::parse(texto);
    const auto& ep = doc.at("endpoints").at(0);
    const auto& par = ep.at("peers").at(0);
    const auto& tun = doc.at("inbounds").at(0);
    if (tun.at("type") != "tun") return "o documento nao tem adaptador";
    p.interface = tun.at("interface_name");
    if (p.interface.empty() || p.interface.size() > 15 || p.interface.find('/') != std::string::npos)
      return "nome de interface invalido: " + p.interface;
    std::string e;
    if (auto r = cidr(tun.at("address").at(0), &e, &p.ipAdaptador); !r.empty()) return r;
    p.enderecos.push_back(e);
    if (auto r = cidr(ep.at("address").at(0), &e, &p.ipTunel); !r.empty()) return r;
    p.enderecos.push_back(e);
    p.mtu = ep.at("mtu");
    p.portaLocal = ep.value("listen_port", 0);
    if (auto r = base64ParaHex(ep.at("private_key"), p.chavePrivada); !r.empty()) return r;
    if (auto r = base64ParaHex(par.at("public_key"), p.chavePar); !r.empty()) return r;
    if (par.contains("address")) {
      std::string ip = par.at("address");
      int porta = par.at("port");
      if (!cidr(ip).empty() || ip.find('/') != std::string::npos || porta <= 0 || porta > 65535)
        return "par invalido";
      p.par = ip + ":" + std::to_string(porta);
    }
    p.keepalive = par.value("persistent_keepalive_interval", 0);
    p.tag = ep.value("tag", "");
    for (const auto& a : par.at("allowed_ips")) {
      if (auto r = cidr(a, &e); !r.empty()) return r;
      p.permitidos.push_back(e);
    }
    if (p.mtu < 576 || p.mtu > 65535 || p.portaLocal < 0 || p.portaLocal > 65535 || p.keepalive < 0)
      return "valores fora de faixa";
    return "";
  } catch (const std::exception& e) {
    return std::string("documento: ") + e.what();
  }
}

// std::regex has no inline flags: a leading "(?i)" becomes icase.
std::regex compilar(std::string padrao) {
  auto flags = std::regex::ECMAScript;
  if (padrao.starts_with("(?i)")) {
    padrao.erase(0, 4);
    flags |= std::regex::icase;
  }
  return std::regex(padrao, flags);
}

std::optional<RegraJogo> lerRegraJogo(const std::string& texto, const std::string& tag) {
  try {
    auto doc = nlohmann::json::parse(texto);
    if (!doc.contains("route") || !doc["route"].contains("rules")) return std::nullopt;
    std::set<int> diretas;
    for (const auto& r : doc["route"]["rules"]) {
      if (!r.contains("process_path_regex") || !r.contains("outbound")) continue;
      if (r["outbound"] != tag) {
        for (const auto& porta : r.value("port", nlohmann::json::array())) diretas.insert(int(porta));
        continue;
      }
      if (r.value("network", "") != "tcp") continue;
      return RegraJogo{compilar(r["process_path_regex"].at(0)), diretas};
    }
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// The remote addresses of the TCP connections (being made or made) of the processes the
// rule picks, its direct ports left out.
std::set<std::string> destinosDoJogo(const RegraJogo& regra) {
  namespace fs = std::filesystem;
  std::set<std::string> r;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    auto exe = fs::read_symlink(e.path() / "exe", ec);
    if (ec || !std::regex_search(exe.string(), regra.caminho)) continue;
    std::set<std::string> inodes;
    for (const auto& fd : fs::directory_iterator(e.path() / "fd", ec)) {
      auto alvo = fs::read_symlink(fd.path(), ec).string();
      if (!ec && alvo.starts_with("socket:[")) inodes.insert(alvo.substr(8, alvo.size() - 9));
    }
    std::ifstream tcp(e.path() / "net" / "tcp");
    std::string linha;
    std::getline(tcp, linha);  // header
    while (std::getline(tcp, linha)) {
      std::istringstream l(linha);
      std::string n, local, remoto, estado, x, inode;
      l >> n >> local >> remoto >> estado >> x >> x >> x >> x >> x >> inode;
      // 01 established, 02 SYN sent
      if ((estado != "01" && estado != "02") || !inodes.count(inode) || remoto.size() != 13) continue;
      auto ip = std::uint32_t(std::stoul(remoto.substr(0, 8), nullptr, 16));  // bytes in network order
      int porta = int(std::stoul(remoto.substr(9), nullptr, 16));
      if (regra.diretas.count(porta)) continue;
      char texto[INET_ADDRSTRLEN];
      ::inet_ntop(AF_INET, &ip, texto, sizeof texto);
      r.insert(texto);
    }
  }
  return r;
}

std::string textoUapi(const Plano& p) {
  std::string t = "set=1\nprivate_key=" + p.chavePrivada + "\nlisten_port=" + std::to_string(p.portaLocal) +
                  "\nreplace_peers=true\npublic_key=" + p.chavePar + "\n";
  if (!p.par.empty()) t += "endpoint=" + p.par + "\n";
  t += "persistent_keepalive_interval=" + std::to_string(p.keepalive) + "\nreplace_allowed_ips=true\n";
  for (auto& a : p.permitidos) t += "allowed_ip=" + a + "\n";
  return t + "\n";
}

// A private copy of wireguard-go's socket folder: another engine in another network
// namespace may run an adapter of the same name at the same time.
void isolarPastaDeSockets(Registro linha) {
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    linha("WARN", std::string("sem espaco de montagem proprio: ") + std::strerror(errno));
    return;
  }
  ::mkdir("/run/wireguard", 0755);
  if (::mount("tmpfs", "/run/wireguard", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=0755") != 0)
    linha("WARN", std::string("pasta de sockets compartilhada: ") + std::strerror(errno));
}

// Children die with the stand-in, so a killed engine leaves no wireguard-go behind.
pid_t lancar(const std::vector<std::string>& args, const sigset_t& original) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  ::sigprocmask(SIG_SETMASK, &original, nullptr);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execvp(argv[0], argv.data());
  std::fprintf(stderr, "motor: executar %s: %s\n", argv[0], std::strerror(errno));
  ::_exit(127);
}

Erro comando(const std::vector<std::string>& args, const sigset_t& original) {
  pid_t pid = lancar(args, original);
  int st = 0;
  if (pid < 0 || ::waitpid(pid, &st, 0) != pid || !WIFEXITED(st) || WEXITSTATUS(st) != 0) {
    std::string linha;
    for (auto& a : args) linha += (linha.empty() ? "" : " ") + a;
    return "falhou: " + linha;
  }
  return "";
}

// Hands the keys, peer and allowed addresses to wireguard-go over its control socket.
Erro configurar(const Plano& p) {
  std::string caminho = "/var/run/wireguard/" + p.interface + ".sock", resposta;
  auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::strncpy(sa.sun_path, caminho.c_str(), sizeof sa.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
      std::string t = textoUapi(p);
      bool ok = ::send(fd, t.data(), t.size(), MSG_NOSIGNAL) == ssize_t(t.size());
      char b[512];
      ssize_t n;
      while (ok && resposta.find("\n\n") == std::string::npos && (n = ::recv(fd, b, sizeof b, 0)) > 0)
        resposta.append(b, std::size_t(n));
      ::close(fd);
      break;
    }
    ::close(fd);
    if (std::chrono::steady_clock::now() > limite) return "wireguard-go nao abriu " + caminho;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (resposta.rfind("errno=0\n", 0) != 0) return "wireguard-go recusou a configuracao: " + resposta;
  return "";
}

}  // namespace

int rodarWireguard(const std::string& config, const std::string& rotas, Registro linha) {
  std::ifstream f(config, std::ios::binary);
  if (!f) return linha("FATAL", "open " + config + ": " + std::strerror(errno)), 1;
  std::stringstream ss;
  ss << f.rdbuf();
  Plano p;
  if (auto e = lerPlano(ss.str(), p); !e.empty())
    return linha("FATAL", "decode config at " + config + ": " + e), 1;
  std::vector<std::string> destinos;
  for (std::size_t i = 0; i < rotas.size();) {
    auto fim = rotas.find(',', i);
    if (fim == std::string::npos) fim = rotas.size();
    std::string d;
    if (auto e = cidr(rotas.substr(i, fim - i), &d); !e.empty()) return linha("FATAL", "rota: " + e), 1;
    destinos.push_back(d);
    i = fim + 1;
  }

  isolarPastaDeSockets(linha);
  sigset_t sinais, original;
  sigemptyset(&sinais);
  for (int s : {SIGTERM, SIGINT, SIGCHLD}) sigaddset(&sinais, s);
  ::sigprocmask(SIG_BLOCK, &sinais, &original);

  ::setenv("WG_PROCESS_FOREGROUND", "1", 1);
  pid_t wg = lancar({"wireguard-go", "-f", p.interface}, original);
  auto parar = [&](int codigo) {
    ::kill(wg, SIGTERM);
    ::waitpid(wg, nullptr, 0);
    return codigo;
  };
  const std::string& i = p.interface;
  std::vector<std::vector<std::string>> passos;
  for (auto& e : p.enderecos) passos.push_back({"ip", "address", "add", e, "dev", i});
  passos.push_back({"ip", "link", "set", "dev", i, "mtu", std::to_string(p.mtu), "up"});
  for (auto& d : destinos) passos.push_back({"ip", "route", "replace", d, "dev", i, "src", p.ipTunel});
  Erro e = configurar(p);
  for (std::size_t n = 0; e.empty() && n < passos.size(); n++) e = comando(passos[n], original);
  if (!e.empty()) {
    linha("FATAL", "start service: start inbound/tun[tun]: configure tun interface: " + e);
    return parar(1);
  }
  linha("INFO", "inbound/tun[tun]: started at " + i);
  linha("INFO", "sing-box started");

  auto regra = lerRegraJogo(ss.str(), p.tag);
  std::set<std::string> roteados;
  // The real engine ends the game's connections at its adapter and carries them on from
  // the endpoint's address, so the game sees the adapter's address as its own: the game
  // routes leave from it, and a source NAT gives the tunnel the endpoint's address.
  const std::string tabela = "substituto_" + i;
  if (regra) {
    for (auto& passo : std::vector<std::vector<std::string>>{
             {"nft", "add", "table", "ip", tabela},
             {"nft", "add", "chain", "ip", tabela, "saida", "{ type nat hook postrouting priority 100 ; }"},
             {"nft", "add", "rule", "ip", tabela, "saida", "oifname", i, "ip", "saddr", p.ipAdaptador, "snat",
              "to", p.ipTunel}})
      if (auto e = comando(passo, original); !e.empty()) {
        linha("FATAL", "start service: nat: " + e);
        return parar(1);
      }
  }
  for (;;) {
    if (regra) {
      for (const auto& d : destinosDoJogo(*regra)) {
        if (roteados.count(d)) continue;
        if (auto r = comando({"ip", "route", "replace", d + "/32", "dev", i, "src", p.ipAdaptador}, original);
            !r.empty())
          linha("WARN", "rota do jogo para " + d + ": " + r);
        else
          linha("INFO", "rota do jogo: " + d);
        roteados.insert(d);
      }
    }
    int s = 0;
    timespec espera{0, 100'000'000};  // the game's connections are looked for this often
    if (regra ? (s = ::sigtimedwait(&sinais, nullptr, &espera)) < 0 : ::sigwait(&sinais, &s) != 0) continue;
    if (s != SIGCHLD) break;
    int st = 0;
    if (::waitpid(wg, &st, WNOHANG) == wg) {
      linha("FATAL", "wireguard-go saiu com status " + std::to_string(WIFEXITED(st) ? WEXITSTATUS(st) : -1));
      return 1;
    }
  }
  parar(0);
  if (regra) comando({"nft", "delete", "table", "ip", tabela}, original);
  linha("INFO", "sing-box closed");
  return 0;
}

}  // namespace substituto
