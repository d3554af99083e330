// Game detection against real processes and connections: a stand-in client copied to a
// game-like path, connected to servers inside a namespace of the test's own, with the
// tunnel's address on a veth interface there.
#include <gtest/gtest.h>
#include <unistd.h>

#include "apoio/processo.h"
#include "base/arquivos.h"
#include "jogo/jogo.h"

using namespace varsolin;

namespace {

const fs::path FERRAMENTAS = fs::path(VARSOLIN_EXE).parent_path() / "ferramentas";

void ip(const std::string& comando) {
  auto r = teste::rodar({"sh", "-c", "ip " + comando});
  ASSERT_EQ(r.status, 0) << "ip " << comando << ": " << r.erros;
}

struct Namespace {
  std::string nome = "vjogo-" + std::to_string(::getpid());
  Namespace() {
    ip("netns add " + nome);
    ip("-n " + nome + " link set lo up");
    ip("-n " + nome + " link add qt0 type veth peer name qt1");
    ip("-n " + nome + " addr add 172.19.0.1/30 dev qt0");
    ip("-n " + nome + " addr add 172.19.0.2/30 dev qt1");
    ip("-n " + nome + " link set qt0 up");
    ip("-n " + nome + " link set qt1 up");
  }
  ~Namespace() { teste::rodar({"ip", "netns", "del", nome}); }
  std::vector<std::string> em(std::vector<std::string> args) {
    args.insert(args.begin(), {"ip", "netns", "exec", nome});
    return args;
  }
};

// A copy of the stand-in client named like the game's executable.
fs::path cliente(const fs::path& pasta) {
  std::error_code ec;
  fs::create_directories(pasta, ec);
  fs::path c = pasta / "client";
  fs::copy_file(FERRAMENTAS / "conexoes" / "conexoes", c, fs::copy_options::overwrite_existing, ec);
  return c;
}

std::string estadoAte(const std::string& esperado) {
  std::string visto;
  teste::esperarAte([&] { return (visto = situacaoTibia().estado) == esperado; });
  return visto;
}

}  // namespace

TEST(JogoRaiz, EstadosEServidor) {
  Namespace ns;
  teste::PastaTemporaria t;
  std::string servidor = (FERRAMENTAS / "jogo-teste" / "jogo-teste").string();
  teste::Processo s7171(ns.em({servidor, "servidor", "0.0.0.0", "7171"}));
  teste::Processo s443(ns.em({servidor, "servidor", "0.0.0.0", "443"}));
  auto ouvindo = [&](const char* porta) {
    return teste::rodar(ns.em({"ss", "-Hltn", std::string("sport = :") + porta})).saida.find("LISTEN") !=
           std::string::npos;
  };
  ASSERT_TRUE(teste::esperarAte([&] { return ouvindo("7171") && ouvindo("443"); }));

  fs::path jogo = cliente(fs::path(t.caminho()) / "Tibia" / "bin");
  fs::path outro = cliente(fs::path(t.caminho()) / "Outro");

  {
    // A process named client elsewhere is not the game, whatever it connects to.
    teste::Processo p(ns.em({outro.string(), "127.0.0.1", "127.0.0.1:7171"}));
    // Its connection is up before the answer is read, so the answer is about it.
    std::string dono = "pid=" + std::to_string(p.pid()) + ",";
    ASSERT_TRUE(teste::esperarAte([&] {
      return teste::rodar(ns.em({"ss", "-Htnp", "state", "established", "dst", "127.0.0.1:7171"}))
                 .saida.find(dono) != std::string::npos;
    }));
    EXPECT_EQ(situacaoTibia(), (SituacaoTibia{"fechado", std::nullopt}));
    ASSERT_TRUE(p.vivo());
  }
  {
    teste::Processo p(ns.em({jogo.string(), "127.0.0.1", "127.0.0.1:443"}));
    EXPECT_EQ(estadoAte("aberto"), "aberto");
    EXPECT_EQ(pidsTibia(), (std::set<std::uint32_t>{std::uint32_t(p.pid())}));
  }
  Endereco esperado{*lerIp("172.19.0.2"), 7171};
  {
    teste::Processo p(ns.em({jogo.string(), "172.19.0.1", "172.19.0.2:7171", "127.0.0.1", "127.0.0.1:443"}));
    EXPECT_EQ(estadoAte("protegido"), "protegido");
    EXPECT_EQ(situacaoTibia().servidor, esperado);
  }
  {
    teste::Processo p(ns.em({jogo.string(), "172.19.0.1", "172.19.0.2:7171", "127.0.0.1", "127.0.0.1:7171"}));
    EXPECT_EQ(estadoAte("sem_protecao"), "sem_protecao");
    // Learnt once, written once.
    fs::path arquivo = fs::path(t.caminho()) / "servidor-tibia.txt";
    std::optional<Endereco> alvo;
    anotarServidor(alvo, situacaoTibia().servidor, arquivo);
    ASSERT_TRUE(alvo);
    EXPECT_EQ(alvo->porta, 7171);
    EXPECT_EQ(lerArquivoServidor(arquivo), alvo);
    ASSERT_TRUE(apagarArquivo(arquivo));
    anotarServidor(alvo, situacaoTibia().servidor, arquivo);
    EXPECT_FALSE(fs::exists(arquivo));
  }
  EXPECT_EQ(estadoAte("fechado"), "fechado");
}
