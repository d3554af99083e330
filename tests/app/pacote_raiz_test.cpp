// The Debian package as a player gets it: its files unpacked into a root of their own,
// the file capability set by the package's own postinst, and the installed program run
// as an ordinary user (nobody, through setpriv, with no capability but the file's) on
// the namespace bench, after "--ativar". Skipped when the package was not built
// (target "pacote") or is older than the program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <set>
#include <sstream>

#include "apoio/ambiente.h"
#include "apoio/bancada.h"
#include "apoio/linux/filhos.h"
#include "apoio/linux/programa.h"
#include "apoio/linux/rele_de_fabrica.h"
#include "apoio/processo.h"
#include "apoio/tela_programa.h"
#include "motor/motor.h"
#include "plataforma/adaptador.h"

using namespace varsolin;
using namespace std::chrono_literals;

namespace {

constexpr unsigned NINGUEM = 65534;
constexpr std::uint64_t ADMINISTRAR_REDE = std::uint64_t(1) << 12;  // CAP_NET_ADMIN

const rele::Codigo ANA{"ABCDEFGH",         "Ana Souza",     41,
                       "5e171e1ac0ffee42", "10.66.0.41/32", "c2Vydmlkb3Itd2lyZWd1YXJkLWNoYXZlLXB1YmxpY2E="};

bool contem(const std::string& s, std::string_view parte) { return s.find(parte) != std::string::npos; }

// One line of /proc/<pid>/status ("CapEff", "Uid", ...), after its name; "" when absent.
std::string status(int pid, std::string_view campo) {
  std::istringstream linhas(lerArquivo("/proc/" + std::to_string(pid) + "/status").value_or(""));
  for (std::string l; std::getline(linhas, l);)
    if (l.starts_with(campo) && l.size() > campo.size() && l[campo.size()] == ':') {
      auto v = l.substr(campo.size() + 1);
      return v.substr(v.find_first_not_of(" \t"));
    }
  return "";
}

std::uint64_t capacidades(int pid, std::string_view conjunto) {
  return std::stoull("0" + status(pid, conjunto), nullptr, 16);
}

// Every process below pai.
std::set<int> descendentes(int pai) {
  std::multimap<int, int> filhos;
  std::error_code ec;
  for (auto& e : fs::directory_iterator("/proc", ec)) {
    auto nome = e.path().filename().string();
    if (nome.find_first_not_of("0123456789") != std::string::npos) continue;
    auto ppid = status(std::stoi(nome), "PPid");
    if (!ppid.empty()) filhos.emplace(std::stoi(ppid), std::stoi(nome));
  }
  std::set<int> r;
  std::vector<int> fila{pai};
  while (!fila.empty()) {
    int p = fila.back();
    fila.pop_back();
    for (auto [i, f] = filhos.equal_range(p); i != f; ++i)
      if (r.insert(i->second).second) fila.push_back(i->second);
  }
  return r;
}

// The program's child that runs its window (started with that word).
std::optional<int> processoDaJanela(int programa) {
  for (int f : descendentes(programa)) {
    auto linha = lerArquivo("/proc/" + std::to_string(f) + "/cmdline").value_or("");
    if (status(f, "PPid") == std::to_string(programa) &&
        contem(linha, std::string("--processo-da-janela\0", 21)))
      return f;
  }
  return std::nullopt;
}

class Pacote : public testing::Test {
 protected:
  void SetUp() override {
#ifndef VARSOLIN_PACOTE
    GTEST_SKIP() << "this build makes no Debian package";
#else
    fs::path deb = VARSOLIN_PACOTE;
    std::error_code ec;
    if (!fs::exists(deb, ec)) GTEST_SKIP() << deb << " not built (cmake --build build --target pacote)";
    if (fs::last_write_time(deb, ec) < fs::last_write_time(VARSOLIN_EXE, ec))
      GTEST_SKIP() << deb << " is older than the program: build the target pacote again";

    // The files as dpkg unpacks them, then the package's own postinst, as dpkg runs it for
    // an install into another root.
    fs::path raiz = instalado.caminho();
    ASSERT_EQ(::chmod(raiz.c_str(), 0755), 0);
    auto x = teste::rodar({"dpkg-deb", "-x", deb, raiz});
    ASSERT_EQ(x.status, 0) << x.erros;
    auto e = teste::rodar({"dpkg-deb", "-e", deb, controle.caminho() + "/DEBIAN"});
    ASSERT_EQ(e.status, 0) << e.erros;
    auto pi =
        teste::rodar({"sh", controle.caminho() + "/DEBIAN/postinst", "configure"}, {{"DPKG_ROOT", raiz}});
    ASSERT_EQ(pi.status, 0) << pi.erros;
    programa = raiz / "usr/bin/varsolin";
    auto cap = teste::rodar({"getcap", programa});
    ASSERT_TRUE(contem(cap.saida, "cap_net_admin=ep")) << cap.saida << cap.erros;

    // The player's own folders: data, runtime (the lock), per-user key, home.
    for (auto* p : {&a.dados, &a.execucao, &a.config})
      ASSERT_EQ(::chown(p->caminho().c_str(), NINGUEM, NINGUEM), 0) << p->caminho();
    vars = a.vars();
    vars["HOME"] = a.dados.caminho();

    using teste::Fingir;
    auto b = teste::bancadaComRele(
        {{"cabo0", 10, true, false, Fingir::nada}, {"wlan0", 20, true, false, Fingir::wifi}}, {ANA});
    ASSERT_TRUE(b) << b.error().texto;
    bancada = std::move(b->bancada);
    rele = std::move(b->rele);
    auto ativar = teste::rodar(programaComoJogador({"--ativar", "ABCD-EFGH"}), vars);
    ASSERT_EQ(ativar.saida, "ativar: true <nil>\n") << ativar.erros;
    rotasAntes = rotasPadrao();
#endif
  }

  // A command on the bench's PC as nobody, with no capability of its own:
  // setpriv leaves root's sets behind when it changes the user, and clears the
  // inheritable set, so the program holds only what its file gives. Its /dev/net/tun is
  // a node of ours with the given mode (udev leaves the real one 0666; this machine
  // may have none), mounted in the namespace's own mount table only.
  std::vector<std::string> comoJogador(const std::vector<std::string>& comando, mode_t modoTun = 0666) {
    auto tun = fs::path(nos.caminho()) / std::to_string(modoTun);
    if (!fs::exists(tun)) {
      EXPECT_EQ(::mknod(tun.c_str(), S_IFCHR | modoTun, makedev(10, 200)), 0);
      EXPECT_EQ(::chmod(tun.c_str(), modoTun), 0);  // past the umask
    }
    std::vector<std::string> v{"sh",
                               "-c",
                               "mount --bind \"$0\" /dev/net/tun && exec \"$@\"",
                               tun.string(),
                               "setpriv",
                               "--reuid=" + std::to_string(NINGUEM),
                               "--regid=" + std::to_string(NINGUEM),
                               "--clear-groups",
                               "--inh-caps=-all"};
    v.insert(v.end(), comando.begin(), comando.end());
    return bancada->comando(bancada->pc(), v);
  }
  std::vector<std::string> programaComoJogador(const std::vector<std::string>& args, mode_t modoTun = 0666) {
    std::vector<std::string> v{programa.string()};
    v.insert(v.end(), args.begin(), args.end());
    return comoJogador(v, modoTun);
  }
  std::string rotasPadrao() const {
    return teste::rodar({"ip", "-n", bancada->pc(), "route", "show", "default"}).saida;
  }
  std::string rotasNossas() const {
    // The route protocol the program marks its routes with.
    return teste::rodar({"ip", "-n", bancada->pc(), "route", "show", "default", "proto", "86"}).saida;
  }
  bool adaptadorNoPc() {
    bool ligado = false;
    EXPECT_TRUE(bancada->executar(bancada->pc(), [&] { ligado = adaptadorLigado(NOME_ADAPTADOR); }));
    return ligado;
  }
  bool noLog(std::string_view parte, std::chrono::seconds limite = 30s) {
    return teste::esperarAte([&] { return contem(a.log(), parte); }, limite);
  }

  teste::PastaTemporaria instalado, controle, nos;
  fs::path programa;
  teste::AmbientePrograma a;
  std::map<std::string, std::string> vars;
  std::unique_ptr<teste::Bancada> bancada;
  std::unique_ptr<rele::ReleFicticio> rele;
  std::string rotasAntes;
};

}  // namespace

TEST_F(Pacote, ComoJogadorLigaComAdaptadorEMetricas) {
  std::uint64_t antes[2];
  for (std::size_t i = 0; i < 2; i++) antes[i] = bancada->chegaram(i).value_or(0);
  teste::Processo p(programaComoJogador({"--ligar"}), teste::comTela(vars));
  ASSERT_TRUE(noLog("evento: Ligado. Pode entrar no Tibia.")) << a.log();
  // The link sockets, each tied to its interface, reach the relay over both links.
  for (std::size_t i = 0; i < 2; i++)
    EXPECT_TRUE(teste::esperarAte([&] { return bancada->chegaram(i).value_or(0) > antes[i]; }))
        << bancada->nomeLink(i);
  EXPECT_TRUE(adaptadorNoPc()) << "the engine's adapter is not up";
  // Both default routes carried over to our metrics, the cable first.
  ASSERT_TRUE(teste::esperarAte(
      [&] { return contem(rotasNossas(), "cabo0") && contem(rotasNossas(), "wlan0"); }, 10s))
      << rotasPadrao() << a.log();
  auto nossas = rotasNossas();
  EXPECT_LT(nossas.find("cabo0"), nossas.find("wlan0")) << nossas;

  // The program holds CAP_NET_ADMIN from its file and hands nothing on by itself; the
  // engine, and it alone, gets exactly that through its ambient set.
  EXPECT_EQ(status(p.pid(), "Uid").substr(0, 5), "65534");
  EXPECT_EQ(capacidades(p.pid(), "CapPrm"), ADMINISTRAR_REDE);
  EXPECT_EQ(capacidades(p.pid(), "CapEff"), ADMINISTRAR_REDE);
  EXPECT_EQ(capacidades(p.pid(), "CapInh"), 0u);
  EXPECT_EQ(capacidades(p.pid(), "CapAmb"), 0u);
  auto motor = teste::filhoRodando(p.pid(), a.pasta() / "motor" / EXECUTAVEL_MOTOR);
  ASSERT_TRUE(motor) << "no engine child";
  EXPECT_EQ(status(*motor, "Uid").substr(0, 5), "65534");
  for (auto* conjunto : {"CapPrm", "CapEff", "CapAmb"})
    EXPECT_EQ(capacidades(*motor, conjunto), ADMINISTRAR_REDE) << conjunto;
  // The window's process (GTK) and the web processes below it hold nothing at all.
  auto janela = processoDaJanela(p.pid());
  ASSERT_TRUE(janela) << "no window's process";
  EXPECT_EQ(status(*janela, "NoNewPrivs"), "1");
  EXPECT_FALSE(descendentes(*janela).empty()) << "the window's web processes are missing";
  auto outros = descendentes(p.pid());
  auto doMotor = descendentes(*motor);
  outros.erase(*motor);
  for (int f : outros) {
    if (doMotor.contains(f)) continue;
    for (auto* conjunto : {"CapPrm", "CapEff", "CapInh", "CapAmb"})
      EXPECT_EQ(capacidades(f, conjunto), 0u)
          << conjunto << " of child " << f << " ("
          << lerArquivo("/proc/" + std::to_string(f) + "/comm").value_or("") << ")";
  }

  // The player's own game: its connection is read from its /proc entries, and its
  // server learnt.
  auto servidor = bancada->novoServidor();
  ASSERT_TRUE(servidor) << servidor.error().texto;
  teste::Processo s7171(
      bancada->comando(bancada->internet(), {VARSOLIN_JOGO_TESTE, "servidor", "0.0.0.0", "7171"}));
  teste::PastaTemporaria jogos;
  ASSERT_EQ(::chmod(jogos.caminho().c_str(), 0755), 0);
  auto cliente = fs::path(jogos.caminho()) / "Tibia" / "client";
  fs::create_directories(cliente.parent_path());
  fs::copy_file(fs::path(VARSOLIN_EXE).parent_path() / "ferramentas/conexoes/conexoes", cliente);
  auto destino = textoIp(*servidor) + ":7171";
  ASSERT_TRUE(teste::esperarAte([&] {
    return teste::rodar(bancada->comando(bancada->internet(), {"ss", "-Hltn", "sport = :7171"}))
               .saida.find("LISTEN") != std::string::npos;
  }));
  teste::Processo jogo(comoJogador({cliente.string(), textoIp(bancada->ipPc(0)), destino}));
  EXPECT_TRUE(teste::esperarAte(
      [&] { return contem(lerArquivo(a.pasta() / "servidor-tibia.txt").value_or(""), destino); }, 15s))
      << lerArquivo(a.pasta() / "servidor-tibia.txt").value_or("(no file)");

  EXPECT_EQ(p.terminar(), 0);
  EXPECT_TRUE(contem(a.log(), "evento: Desligado. O PC voltou para a internet normal.")) << a.log();
}

// What a player meets when the install could not give what protection needs: the
// message naming it, and nothing started or changed.
TEST_F(Pacote, SemPermissaoDizOQueFaltaESai) {
  // In this order: the second takes the capability away for good.
  struct Caso {
    const char* nome;
    bool capacidade;  // the file capability stays
    mode_t modoTun;
    std::vector<std::string> mensagem;
  };
  const Caso casos[] = {
      {"/dev/net/tun closed to the player",
       true,
       0600,
       {"O Varsolin não pode abrir /dev/net/tun", "sudo chmod 0666 /dev/net/tun"}},
      {"no file capability",
       false,
       0666,
       {"O Varsolin não tem a permissão de administrar a rede (CAP_NET_ADMIN)",
        "sudo setcap cap_net_admin=ep " + programa.string()}},
  };
  auto conta = lerArquivo(a.pasta() / "conta.json");
  ASSERT_TRUE(conta);
  for (auto& c : casos) {
    SCOPED_TRACE(c.nome);
    if (!c.capacidade) {
      ASSERT_EQ(teste::rodar({"setcap", "-r", programa}).status, 0);
    }
    // No display: the message goes to standard error instead of a box.
    auto s = teste::rodar(programaComoJogador({"--ligar"}, c.modoTun), vars, 30s);
    EXPECT_EQ(s.status, 0) << s.erros;
    for (auto& parte : c.mensagem) {
      EXPECT_TRUE(contem(s.erros, parte)) << s.erros;
      EXPECT_TRUE(contem(a.log(), parte)) << a.log();
    }
    // Nothing was started or changed.
    EXPECT_FALSE(contem(a.log(), "motor:") || contem(a.log(), "motor saiu")) << a.log();
    EXPECT_FALSE(adaptadorNoPc());
    EXPECT_EQ(rotasPadrao(), rotasAntes);
    EXPECT_EQ(lerArquivo(a.pasta() / "conta.json").value_or(""), *conta);
  }
}

// GTK runs the modules that the user's environment names (GTK_MODULES): a player's
// module runs in the window's process and the web processes, and sees no capability
// there, while the program that holds CAP_NET_ADMIN never starts GTK.
TEST_F(Pacote, ModuloGtkDoJogadorNaoVeCapacidade) {
  teste::PastaTemporaria modulos;
  ASSERT_EQ(::chmod(modulos.caminho().c_str(), 0755), 0);
  auto modulo = fs::path(modulos.caminho()) / "espiao.so";
  fs::copy_file(VARSOLIN_MODULO_GTK, modulo);
  auto relato = fs::path(a.dados.caminho()) / "modulo.txt";
  auto v = teste::comTela(vars);
  v["GTK_MODULES"] = modulo.string();
  v["VARSOLIN_RELATO_MODULO"] = relato.string();
  teste::Processo p(programaComoJogador({}), v);
  std::optional<int> janela;
  ASSERT_TRUE(teste::esperarAte([&] {
    janela = processoDaJanela(p.pid());
    return janela && contem(lerArquivo(relato).value_or(""), std::to_string(*janela) + " ");
  })) << "the module did not run in the window's process: "
      << lerArquivo(relato).value_or("(no file)");
  std::istringstream linhas(lerArquivo(relato).value_or(""));
  int vistas = 0;
  for (std::string l; std::getline(linhas, l); vistas++) {
    EXPECT_TRUE(l.ends_with("CapEff:\t0000000000000000")) << l;
    EXPECT_NE(l.substr(0, l.find(' ')), std::to_string(p.pid())) << "GTK started in the program: " << l;
  }
  EXPECT_GE(vistas, 1);
  EXPECT_EQ(capacidades(p.pid(), "CapEff"), ADMINISTRAR_REDE);
  EXPECT_EQ(p.terminar(), 0);
}
