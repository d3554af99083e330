// "--ativar" of the program as built, with its built-in relay list, in a network
// namespace of the test's own: the relay addresses live on that namespace's loopback,
// so no datagram leaves it. The namespace goes away with its last socket and process.
#include <gtest/gtest.h>

#include "apoio/linux/programa.h"
#include "apoio/linux/rede_propria.h"
#include "apoio/processo.h"
#include "base/arquivos.h"
#include "base/configuracao.h"
#include "base/cripto.h"
#include "conta/ativacao.h"
#include "conta/conta.h"
#include "rele_ficticio.h"

using namespace varsolin;

namespace {

const rele::Codigo ANA{"ABCDEFGH", "Ana Souza", 41, "5e171e1ac0ffee42", "10.66.0.41/32", "U0VSVklET1I="};
const protocolo::Token SENTINELA = {0x5e, 0x17, 0x1e, 0x1a, 0xc0, 0xff, 0xee, 0x42};

// Loopback of the test's own namespace holds the built-in relay addresses.
teste::RedePropria redeComServidores() {
  std::vector<Ipv4> ips;
  for (auto& s : configuracao::servidores()) ips.push_back(s.ip);
  return teste::RedePropria(ips);
}

using Ambiente = teste::AmbientePrograma;

std::unique_ptr<rele::ReleFicticio> releNosServidores() {
  auto s = configuracao::servidores();
  if (s.size() != 2) return nullptr;
  rele::Opcoes o;
  o.enderecos = {s[0], s[1]};
  o.codigos = {ANA};
  auto r = rele::ReleFicticio::iniciar(o);
  return r ? std::move(*r) : nullptr;
}

std::vector<std::string> formasDe(std::span<const std::uint8_t> segredo) {
  std::string cru(segredo.begin(), segredo.end());
  return {cru, cripto::hex(segredo), cripto::base64(segredo)};
}

}  // namespace

TEST(AtivarProgramaRaiz, AtivaComOsServidoresEmbutidosEGuardaSemSegredoEmClaro) {
  auto rede = redeComServidores();
  ASSERT_TRUE(rede.ok());
  auto rele = releNosServidores();
  ASSERT_TRUE(rele);
  Ambiente a;
  auto r = teste::rodar({VARSOLIN_EXE, "--ativar", "abcd-efgh"}, a.vars());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.saida, "ativar: true <nil>\n") << r.erros;
  EXPECT_EQ(rele->recebidos(0, protocolo::Tipo::ativacao), 1u);

  auto c = a.carregarConta();
  ASSERT_TRUE(c) << c.error().texto;
  EXPECT_EQ(c->Codigo, "ABCDEFGH");
  EXPECT_EQ(c->Nome, "Ana Souza");
  EXPECT_EQ(c->ID, 41u);
  EXPECT_EQ(c->token, SENTINELA);

  auto arquivo = lerArquivo(a.pasta() / "conta.json").value_or("");
  auto log = a.log() + r.erros + r.saida;
  auto segredos = formasDe(SENTINELA);
  for (auto& f : formasDe(c->chavePrivada)) segredos.push_back(f);
  for (auto& s : segredos) {
    EXPECT_EQ(arquivo.find(s), std::string::npos);
    EXPECT_EQ(log.find(s), std::string::npos);
  }
}

TEST(AtivarProgramaRaiz, FalhasImpressasNaLinha) {
  struct {
    const char* nome;
    rele::ModoAtivacao modo;
    const char* codigo;
    const char* linha;
  } casos[] = {
      {"erro do servico", rele::ModoAtivacao::erro, "ABCDEFGH", "ativar: false Código bloqueado.\n"},
      {"token curto", rele::ModoAtivacao::tokenMalformado, "ABCDEFGH",
       "ativar: false Resposta inválida do servidor.\n"},
  };
  auto rede = redeComServidores();
  ASSERT_TRUE(rede.ok());
  for (auto& c : casos) {
    auto rele = releNosServidores();
    ASSERT_TRUE(rele);
    rele->modoAtivacao(c.modo);
    Ambiente a;
    auto r = teste::rodar({VARSOLIN_EXE, "--ativar", c.codigo}, a.vars());
    EXPECT_EQ(r.saida, c.linha) << c.nome;
    EXPECT_FALSE(fs::exists(a.pasta() / "conta.json")) << c.nome;
  }
}

TEST(AtivarProgramaRaiz, SemRotaESemInternet) {
  teste::RedePropria rede;  // no address, no route: the connect itself fails
  ASSERT_TRUE(rede.ok());
  Ambiente a;
  auto r = teste::rodar({VARSOLIN_EXE, "--ativar", "ABCDEFGH"}, a.vars());
  EXPECT_EQ(r.saida, "ativar: false " + std::string(ERRO_SEM_INTERNET) + "\n");
}

TEST(AtivarProgramaRaiz, SalvarQueFalhaAindaDizTrue) {
  auto rede = redeComServidores();
  ASSERT_TRUE(rede.ok());
  auto rele = releNosServidores();
  ASSERT_TRUE(rele);
  Ambiente a;
  // The per-user key cannot be made: its folder's place is taken by a file.
  ASSERT_TRUE(escreverArquivo(fs::path(a.config.caminho()) / "varsolin", "x"));
  auto r = teste::rodar({VARSOLIN_EXE, "--ativar", "ABCDEFGH"}, a.vars());
  EXPECT_TRUE(r.saida.starts_with("ativar: true chave do usuario: ")) << r.saida;
  EXPECT_FALSE(fs::exists(a.pasta() / "conta.json"));
}

TEST(AtivarProgramaRaiz, OutraMaquinaIniciaSemConta) {
  // The program runs in a mount namespace where /etc/machine-id says another machine.
  Ambiente a;
  ASSERT_TRUE(criarPastas(a.pasta()));
  Conta c;
  c.Codigo = "ABCDEFGH";
  c.token = SENTINELA;
  ASSERT_TRUE(a.salvarConta(c));

  // "--teste-ping" loads the account as a normal start does, then says there is none
  // and ends, or pings for a few seconds over the links it finds: none in this empty
  // namespace of the test's own, so nothing is sent.
  teste::RedePropria vazia;
  ASSERT_TRUE(vazia.ok());
  auto iniciar = [&](const std::string& idMaquina) {
    fs::path f = fs::path(a.execucao.caminho()) / "machine-id";
    EXPECT_TRUE(escreverArquivo(f, idMaquina + "\n", 0644));
    auto r =
        teste::rodar({"unshare", "--mount", "sh", "-c", "mount --bind \"$0\" /etc/machine-id && exec \"$@\"",
                      f.string(), VARSOLIN_EXE, "--teste-ping"},
                     a.vars());
    EXPECT_EQ(r.status, 0) << r.erros;
    auto log = a.log();
    EXPECT_TRUE(apagarArquivo(a.pasta() / "varsolin.log"));
    return std::pair{r.saida, log};
  };
  // The same identity through the same mount: the account opens, nothing is logged.
  auto [saidaMesma, mesma] = iniciar(lerArquivo("/etc/machine-id").value_or("?").substr(0, 32));
  EXPECT_EQ(saidaMesma, "");
  EXPECT_EQ(mesma.find("conta:"), std::string::npos) << mesma;
  auto [saidaOutra, outra] = iniciar("0123456789abcdef0123456789abcdef");
  EXPECT_EQ(saidaOutra, "ative antes com --ativar CODIGO\n");
  EXPECT_NE(
      outra.find(
          " conta: ativacao de outro PC ou usuario: chave de outro usuario ou PC, ou dados alterados\n"),
      std::string::npos)
      << outra;
}
