/*
 * Builds a network test bench from two network namespaces, a PC side and an internet side, joined
 * by one veth pair per link, and lets tests cut links, add loss and count arriving packets. criar
 * names the namespaces from the process id and a counter, then montar creates them, addresses each
 * pair, adds default routes, fakes sysfs entries and loads an nftables table with one counter per
 * link and two empty filter chains. Cut and loss settings live in links_, and aplicarRegras
 * rewrites the filter chains from all of them on each change. executar runs code in a namespace on
 * a new thread, while comando builds an `ip netns exec` line for child programs; both mount the
 * fake sysfs folders on the PC side.
 */
#include "apoio/bancada.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/json.h"

namespace teste {

using varsolin::falha;
using varsolin::Ipv4;
using varsolin::Resultado;

namespace {

namespace fs = std::filesystem;

// Names are PREFIXO + pid + "-" + counter + side; limparRestos reads the owner's pid back from
// this shape.
constexpr std::string_view PREFIXO = "vbanc-";

// Joins with single blanks, for error messages only: {"ip", "link"} gives "ip link".
std::string juntar(const std::vector<std::string>& v) {
  std::string s;
  for (auto& x : v) s += (s.empty() ? "" : " ") + x;
  return s;
}

// A non-zero exit becomes a failure carrying the command line, then stderr, then stdout.
Resultado<void> executarPrograma(const std::vector<std::string>& args) {
  auto s = rodar(args);
  if (s.status != 0) return falha(juntar(args) + ": " + s.erros + s.saida);
  return {};
}

// Removes namespaces of earlier runs whose process is gone (a crash skips destructors).
void limparRestos() {
  auto s = rodar({"ip", "netns", "list"});
  std::istringstream linhas(s.saida);
  for (std::string l; std::getline(linhas, l);) {
    // Lines of `ip netns list` may carry " (id: N)" after the name, so the name is the text up to
    // the first blank.
    std::string nome = l.substr(0, l.find(' '));
    if (!nome.starts_with(PREFIXO)) continue;
    // atoi stops at the '-' after the pid, so "vbanc-1234-0-pc" gives 1234; signal 0 only probes,
    // and success or EPERM means a process with that pid exists, so its namespaces are kept.
    int pid = std::atoi(nome.c_str() + PREFIXO.size());
    if (pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM)) continue;
    rodar({"ip", "netns", "del", nome});
  }
}

// Overwrites the file; false when opening or writing failed.
bool escrever(const fs::path& p, const std::string& conteudo) {
  std::ofstream f(p);
  f << conteudo;
  return bool(f);
}

// A sysfs folder for the interface that holds only what makes it look like the kind.
Resultado<void> montarSysFalso(const fs::path& base, const std::string& nome, Fingir f) {
  std::error_code ec;
  fs::path pasta = base / "sys" / nome;
  fs::create_directories(pasta, ec);
  std::string uevent = "INTERFACE=" + nome + "\n";
  // A modem is recognised by DEVTYPE=wwan in uevent, placed before the INTERFACE line.
  if (f == Fingir::modem) uevent = "DEVTYPE=wwan\n" + uevent;
  if (!escrever(pasta / "uevent", uevent)) return falha("escrevendo " + pasta.string());
  // Wi-Fi is told apart only by a "wireless" subfolder being present.
  if (f == Fingir::wifi) fs::create_directory(pasta / "wireless", ec);
  if (f == Fingir::celularRndis || f == Fingir::iphone) {
    // device -> a USB interface whose driver is the phone's; the product sits one up.
    fs::path usb = base / "usb" / nome;
    fs::create_directories(usb / "intf", ec);
    bool rndis = f == Fingir::celularRndis;
    // Only the link's target text matters, its last part naming the phone driver; a symlink target
    // does not have to exist.
    fs::create_symlink(std::string("/sys/bus/usb/drivers/") + (rndis ? "rndis_host" : "ipheth"),
                       usb / "intf" / "driver", ec);
    if (!escrever(usb / "product", rndis ? "Pixel 8\n" : "iPhone\n"))
      return falha("escrevendo " + usb.string());
    // Seen through device, the driver is device/driver and the product file is device/../product.
    fs::create_symlink(usb / "intf", pasta / "device", ec);
  }
  if (ec) return falha("sysfs falso: " + ec.message());
  return {};
}

}  // namespace

// The static counter gives each bench in this process its own base name, so several benches can
// coexist; leftovers of dead processes are cleared before anything is made.
Resultado<std::unique_ptr<Bancada>> Bancada::criar(const std::vector<LinkDaBancada>& links) {
  static std::atomic<int> contador{0};
  if (::geteuid() != 0) return falha("a bancada precisa de root");
  if (links.size() > 200) return falha("links demais");
  limparRestos();
  std::unique_ptr<Bancada> b(new Bancada());
  // An empty path means the temporary folder could not be made, and the fake sysfs and the rule
  // files need it.
  if (b->pasta_.caminho().empty()) return falha("sem pasta temporaria");
  std::string base = std::string(PREFIXO) + std::to_string(::getpid()) + "-" + std::to_string(contador++);
  b->pc_ = base + "-pc";
  b->internet_ = base + "-net";
  for (std::size_t i = 0; i < links.size(); i++) {
    Link l;
    // Copies the caller's settings into the LinkDaBancada part of the stored Link.
    static_cast<LinkDaBancada&>(l) = links[i];
    // Unnamed links get lnk0, lnk1, and so on by position.
    if (l.nome.empty()) l.nome = "lnk" + std::to_string(i);
    b->links_.push_back(l);
  }
  if (auto r = b->montar(); !r) return falha(r.error());  // the destructor removes what was made
  return b;
}

// Deleting a namespace also removes its veth ends and its nftables table; an empty name means it
// was never made or was not ours.
Bancada::~Bancada() {
  for (auto* ns : {&pc_, &internet_})
    if (!ns->empty()) rodar({"ip", "netns", "del", *ns});
}

// The internet-side end of link i (ext0, ext1, ...); the counters and filter rules pick the link
// by this name.
std::string Bancada::nomeFora(std::size_t i) const { return "ext" + std::to_string(i); }

Ipv4 Bancada::gateway(std::size_t i) const {
  return (links_[i].linkLocal ? 0xA9FE0000u : 0x0A0A0000u) | Ipv4(i) << 8 | 1;
}

Ipv4 Bancada::ipPc(std::size_t i) const { return gateway(i) + 1; }

// Prepends "ip" and fails with the command text and output on a non-zero exit.
Resultado<void> Bancada::ip(const std::vector<std::string>& args) const {
  std::vector<std::string> v{"ip"};
  v.insert(v.end(), args.begin(), args.end());
  return executarPrograma(v);
}

Resultado<void> Bancada::montar() {
  for (auto* ns : {&pc_, &internet_}) {
    if (auto r = ip({"netns", "add", *ns}); !r) {
      ns->clear();  // not ours to delete
      return r;
    }
    // Loopback starts down in a new namespace; the server addresses from novoServidor are added to
    // it.
    if (auto r = ip({"-n", *ns, "link", "set", "lo", "up"}); !r) return r;
    // Answers come back on the link they were sent from, not on the best route.
    for (auto* k : {"net.ipv4.conf.all.rp_filter=0", "net.ipv4.conf.default.rp_filter=0"})
      if (auto r = executarPrograma({"ip", "netns", "exec", *ns, "sysctl", "-qw", k}); !r) return r;
  }
  // Collects the table body: one named counter per link, then the chains.
  std::string contagem;
  for (std::size_t i = 0; i < links_.size(); i++) {
    auto& l = links_[i];
    std::string fora = nomeFora(i);
    auto comPrefixo = [](Ipv4 x) { return varsolin::textoIp(x) + "/24"; };
    // One veth pair per link: the PC end keeps the link's name and its peer ext<i> is created
    // straight in the internet namespace; both ends get addresses in the same /24 and are brought
    // up.
    for (auto& cmd : std::vector<std::vector<std::string>>{
             {"-n", pc_, "link", "add", l.nome, "type", "veth", "peer", "name", fora, "netns", internet_},
             {"-n", pc_, "addr", "add", comPrefixo(ipPc(i)), "dev", l.nome},
             {"-n", internet_, "addr", "add", comPrefixo(gateway(i)), "dev", fora},
             {"-n", pc_, "link", "set", l.nome, "up"},
             {"-n", internet_, "link", "set", fora, "up"}})
      if (auto r = ip(cmd); !r) return r;
    // "append" lets several links each add a default route, ordered by their metric, without
    // replacing one another.
    if (l.rotaPadrao) {
      auto r = ip({"-n", pc_, "route", "append", "default", "via", varsolin::textoIp(gateway(i)), "dev",
                   l.nome, "metric", std::to_string(l.metrica)});
      if (!r) return r;
    }
    if (l.fingir != Fingir::nada)
      if (auto r = montarSysFalso(pasta_.caminho(), l.nome, l.fingir); !r) return r;
    contagem += "  counter chegou" + std::to_string(i) + " {}\n";
  }
  // entrada and saida start empty and are filled by aplicarRegras; at priority -10 they run before
  // the counting chain at 10, so a dropped packet is never counted.
  contagem += "  chain entrada { type filter hook prerouting priority -10; policy accept; }\n";
  contagem += "  chain saida { type filter hook postrouting priority -10; policy accept; }\n";
  contagem += "  chain contagem { type filter hook prerouting priority 10; policy accept;\n";
  // Counts only IPv4 packets that come from the PC side through ext<i>.
  for (std::size_t i = 0; i < links_.size(); i++)
    contagem += "    meta nfproto ipv4 iifname \"" + nomeFora(i) + "\" counter name \"chegou" +
                std::to_string(i) + "\"\n";
  contagem += "  }\n";
  fs::path arquivo = fs::path(pasta_.caminho()) / "tabela.nft";
  if (!escrever(arquivo, "table inet bancada {\n" + contagem + "}\n")) return falha("escrevendo regras");
  // nft runs inside the internet namespace, so the table lives there and not on the host.
  return executarPrograma(comando(internet_, {"nft", "-f", arquivo.string()}));
}

// Each call adds the next address as a /32 on the internet side's loopback, counting from 1 with
// servidores_.
Resultado<Ipv4> Bancada::novoServidor() {
  Ipv4 s = 0x0A630000u | Ipv4(++servidores_);  // 10.99.0.n
  if (auto r = ip({"-n", internet_, "addr", "add", varsolin::textoIp(s) + "/32", "dev", "lo"}); !r)
    return falha(r.error());
  return s;
}

// Runs f on a new thread that enters the namespace and then waits for it, so the caller's own
// thread never changes namespace. The thread's private mount namespace lets it remount /sys and
// bind the fake folders over /sys/class/net/<name> without touching the rest of the process. f
// runs only if every step succeeded; otherwise the first failure is returned.
Resultado<void> Bancada::executar(const std::string& ns, const std::function<void()>& f) {
  Resultado<void> resultado;
  std::vector<std::pair<std::string, std::string>> montagens;  // fake sysfs folders, PC only
  if (ns == pc_)
    for (auto& l : links_)
      if (l.fingir != Fingir::nada)
        montagens.emplace_back((fs::path(pasta_.caminho()) / "sys" / l.nome).string(),
                               "/sys/class/net/" + l.nome);
  std::thread t([&] {
    int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      resultado = falha(varsolin::ultimoErroDoSistema());
      return;
    }
    // setns changes only this thread's network namespace; the descriptor is not needed afterwards.
    bool ok = ::setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    // A private mount namespace for this thread, with a sysfs that shows the
    // namespace's interfaces (what `ip netns exec` does for a program).
    ok = ok && ::unshare(CLONE_NEWNS) == 0 &&
         ::mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) == 0 &&
         ::umount2("/sys", MNT_DETACH) == 0 && ::mount("sysfs", "/sys", "sysfs", 0, nullptr) == 0;
    // The binds go over the fresh sysfs, whose class/net entries are the namespace's own
    // interfaces.
    for (auto& [de, para] : montagens)
      ok = ok && ::mount(de.c_str(), para.c_str(), nullptr, MS_BIND, nullptr) == 0;
    if (!ok) {
      resultado = falha(varsolin::envolver("entrando em " + ns, varsolin::ultimoErroDoSistema()));
      return;
    }
    f();
  });
  // Joining before returning keeps resultado, montagens and f, captured by reference, alive for
  // the thread.
  t.join();
  return resultado;
}

// For the PC side with faked links, a shell first bind-mounts each fake sysfs folder and then
// execs args, which it receives as "$@"; the "sh" after the script fills $0.
std::vector<std::string> Bancada::comando(const std::string& ns, const std::vector<std::string>& args) const {
  std::vector<std::string> v{"ip", "netns", "exec", ns};
  std::string montagens;
  if (ns == pc_)
    for (auto& l : links_)
      if (l.fingir != Fingir::nada)
        montagens += "mount --bind '" + (fs::path(pasta_.caminho()) / "sys" / l.nome).string() +
                     "' /sys/class/net/" + l.nome + " && ";
  if (!montagens.empty()) {
    // Our own names only: the temp folder and interface names hold no quotes.
    v.insert(v.end(), {"sh", "-c", montagens + "exec \"$@\"", "sh"});
  }
  v.insert(v.end(), args.begin(), args.end());
  return v;
}

Resultado<void> Bancada::aplicarRegras() {
  // Flushing first makes each call rebuild both chains from links_ alone, so a restored link just
  // gets no rules.
  std::string regras = "flush chain inet bancada entrada\nflush chain inet bancada saida\n";
  for (std::size_t i = 0; i < links_.size(); i++) {
    auto& l = links_[i];
    std::string fora = "\"" + nomeFora(i) + "\"";
    // A cut wins over loss; with perda 30 the rule drops when a random number in 0..99 is below
    // 30, about 30% of packets, and both directions of the link get the same rule.
    std::string acao = l.cortado ? " drop\n"
                       : l.perda ? " numgen random mod 100 < " + std::to_string(l.perda) + " drop\n"
                                 : "";
    if (acao.empty()) continue;
    regras += "add rule inet bancada entrada iifname " + fora + acao;
    regras += "add rule inet bancada saida oifname " + fora + acao;
  }
  fs::path arquivo = fs::path(pasta_.caminho()) / "regras.nft";
  if (!escrever(arquivo, regras)) return falha("escrevendo regras");
  return executarPrograma(comando(internet_, {"nft", "-f", arquivo.string()}));
}

// The link stays up on the PC side and keeps its routes; only packets through ext<i> are dropped,
// unlike derrubar.
Resultado<void> Bancada::cortar(std::size_t i) {
  links_.at(i).cortado = true;
  return aplicarRegras();
}

Resultado<void> Bancada::perda(std::size_t i, int porcento) {
  if (porcento < 0 || porcento > 100) return falha("perda fora de 0..100");
  links_.at(i).perda = porcento;
  return aplicarRegras();
}

// Takes the PC end down, which also removes the routes through it; the cut and loss settings are
// untouched.
Resultado<void> Bancada::derrubar(std::size_t i) {
  return ip({"-n", pc_, "link", "set", links_.at(i).nome, "down"});
}

// Undoes cortar, perda and derrubar: clears the settings, reapplies the rules, brings the PC end
// up and adds back its default route only when it is missing.
Resultado<void> Bancada::restaurar(std::size_t i) {
  auto& l = links_.at(i);
  l.cortado = false;
  l.perda = 0;
  if (auto r = aplicarRegras(); !r) return r;
  if (auto r = ip({"-n", pc_, "link", "set", l.nome, "up"}); !r) return r;
  if (!l.rotaPadrao) return {};
  // Going down took the default route away; put it back when it is missing.
  if (!rodar({"ip", "-n", pc_, "route", "show", "default", "dev", l.nome}).saida.empty()) return {};
  return ip({"-n", pc_, "route", "append", "default", "via", varsolin::textoIp(gateway(i)), "dev", l.nome,
             "metric", std::to_string(l.metrica)});
}

// Reads counter chegou<i> as JSON; the nftables array starts with a metainfo object, so the first
// item with a "counter" key is the one taken.
Resultado<std::uint64_t> Bancada::chegaram(std::size_t i) const {
  auto s = rodar(
      comando(internet_, {"nft", "-j", "list", "counter", "inet", "bancada", "chegou" + std::to_string(i)}));
  if (s.status != 0) return falha("nft: " + s.erros);
  try {
    auto j = nlohmann::json::parse(s.saida);
    for (auto& item : j.at("nftables"))
      if (item.contains("counter")) return item["counter"].at("packets").get<std::uint64_t>();
  } catch (const std::exception& e) {
    return falha(std::string("nft: ") + e.what());
  }
  return falha("nft: contador ausente");
}

}  // namespace teste
