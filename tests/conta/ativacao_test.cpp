// Enrolment over real UDP sockets on loopback, against small responders that answer
// whatever a case needs and, where it is built (Linux), against the relay stand-in too:
// the cases common to both run on each kind of server.
#include "conta/ativacao.h"

#include <gtest/gtest.h>

#include <memory>

#include "apoio/respondedor.h"
#include "base/cripto.h"
#include "base/json.h"
#if __has_include("rele_ficticio.h")
#include "rele_ficticio.h"
#define COM_RELE 1
#endif

using namespace varsolin;
using teste::Pacote;
using teste::Respondedor;
using teste::respostaAtivacao;

namespace {

constexpr const char* BOA =
    R"({"nome":"Ana","id":77,"token":"0011223344556677","endereco":"10.66.0.2/32","chave_servidor":"U0VSVg=="})";

// Where a server answers, the real wait per attempt: a reply that a loaded machine
// delays still lands within it, so the counts of requests stay exact. Silence is tried
// with short attempts, as it costs the whole wait and its count of requests does not
// depend on it.
const PrazosAtivacao REAL{.intervalo = std::chrono::milliseconds(200)};
const PrazosAtivacao MUDO{.tentativas = 4,
                          .porTentativa = std::chrono::milliseconds(300),
                          .espera = std::chrono::milliseconds(1500),
                          .intervalo = std::chrono::milliseconds(200)};

Respondedor::Regra responde(std::string json) {
  return [json](int, const Pacote&) { return std::vector<Pacote>{respostaAtivacao(json)}; };
}
Respondedor::Regra silencio() {
  return [](int, const Pacote&) { return std::vector<Pacote>{}; };
}

std::string erroDe(const Resultado<Conta>& r) { return r ? "<sucesso>" : r.error().texto; }

// The two servers of a case, of one kind: two responders (the first with the case's
// rule, the second answering BOA), or the relay stand-in's two servers, which know the
// code ABCDEFGH with BOA's account and answer in the case's mode.
enum class Tipo { respondedor, rele };
enum class Modo { normal, outroTipo, erro, tokenMalformado };  // the stand-in's
const char* nomeDe(Tipo t) { return t == Tipo::rele ? "relay stand-in" : "responder"; }
bool construido([[maybe_unused]] Tipo t) {
#ifdef COM_RELE
  return true;
#else
  return t == Tipo::respondedor;
#endif
}

class Servidores {
 public:
  Servidores(Tipo tipo, Respondedor::Regra primeiro, Modo modo = Modo::normal) {
    if (tipo == Tipo::respondedor) {
      a_ = std::make_unique<Respondedor>(std::move(primeiro));
      b_ = std::make_unique<Respondedor>(responde(BOA));
      enderecos = {a_->endereco(), b_->endereco()};
      return;
    }
#ifdef COM_RELE
    rele::Opcoes o;
    o.codigos = {{"ABCDEFGH", "Ana", 77, "0011223344556677", "10.66.0.2/32", "U0VSVg=="}};
    rele_ = rele::ReleFicticio::iniciar(o).value();
    const rele::ModoAtivacao modos[] = {rele::ModoAtivacao::normal, rele::ModoAtivacao::outroTipo,
                                        rele::ModoAtivacao::erro, rele::ModoAtivacao::tokenMalformado};
    rele_->modoAtivacao(modos[int(modo)]);
    enderecos = {paraTexto(rele_->endereco(0)), paraTexto(rele_->endereco(1))};
#else
    (void)modo;
#endif
  }
  // The requests server i received (the stand-in counts enrolment requests only).
  std::size_t pedidos(int i) const {
#ifdef COM_RELE
    if (rele_) return std::size_t(rele_->recebidos(i, protocolo::Tipo::ativacao));
#endif
    return (i == 0 ? a_ : b_)->pedidos().size();
  }
  // The first server's requests as sent; only a responder keeps them.
  std::vector<Pacote> enviados() const { return a_ ? a_->pedidos() : std::vector<Pacote>{}; }

  std::vector<std::string> enderecos;

 private:
  std::unique_ptr<Respondedor> a_, b_;
#ifdef COM_RELE
  std::unique_ptr<rele::ReleFicticio> rele_;
#endif
};

}  // namespace

TEST(Ativar, SucessoMontaContaEPedido) {
  for (Tipo tipo : {Tipo::respondedor, Tipo::rele}) {
    if (!construido(tipo)) continue;
    SCOPED_TRACE(nomeDe(tipo));
    Servidores s(tipo, responde(BOA));
    auto c = ativar(" abcd-efgh ", s.enderecos, REAL);
    ASSERT_TRUE(c) << c.error().texto;
    EXPECT_EQ(c->Codigo, "ABCDEFGH");
    EXPECT_EQ(c->Nome, "Ana");
    EXPECT_EQ(c->Email, "");
    EXPECT_EQ(c->ID, 77u);
    EXPECT_EQ(c->Endereco, "10.66.0.2/32");
    EXPECT_EQ(c->ChaveServidor, "U0VSVg==");
    EXPECT_EQ(c->token, (protocolo::Token{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}));
    EXPECT_EQ(c->chavePrivada[0] & 7, 0);
    EXPECT_EQ(c->chavePrivada[31] & 0xC0, 0x40);
    EXPECT_EQ(s.pedidos(0), 1u);
    EXPECT_EQ(s.pedidos(1), 0u);

    if (tipo == Tipo::respondedor) {
      auto p = s.enviados();
      ASSERT_EQ(p.size(), 1u);
      ASSERT_GT(p[0].size(), 4u);
      EXPECT_EQ(p[0][0], 0x51);
      EXPECT_EQ(p[0][1], 0x44);
      EXPECT_EQ(p[0][2], 4);
      EXPECT_EQ(p[0][3], 0);
      std::string corpo(p[0].begin() + 4, p[0].end());
      auto pub = cripto::chavePublicaX25519(c->chavePrivada).value();
      EXPECT_EQ(corpo, R"({"codigo":"ABCDEFGH","chave":")" + cripto::base64(pub) + R"(","versao":"1.7.0"})");
    }

    // Every enrolment makes a new key pair.
    auto d = ativar("ABCDEFGH", s.enderecos, REAL);
    ASSERT_TRUE(d);
    EXPECT_NE(d->chavePrivada, c->chavePrivada);
  }
}

TEST(Ativar, CodigoErradoNaoEnviaNada) {
  for (Tipo tipo : {Tipo::respondedor, Tipo::rele}) {
    if (!construido(tipo)) continue;
    SCOPED_TRACE(nomeDe(tipo));
    Servidores s(tipo, responde(BOA));
    for (const char* codigo : {"ABCD-EFG1", "ABCD-EFGHJ", "", "ilo0-1ILO"})
      EXPECT_EQ(erroDe(ativar(codigo, s.enderecos, REAL)), ERRO_CODIGO) << codigo;
    // A good code after them: its request, answered, is the only one the servers saw.
    ASSERT_TRUE(ativar("ABCDEFGH", s.enderecos, REAL));
    EXPECT_EQ(s.pedidos(0) + s.pedidos(1), 1u);
  }
}

TEST(Ativar, RespostasDoServidor) {
  struct {
    const char* nome;
    Tipo tipo;
    std::string json;  // the responder's reply
    Modo modo;         // the stand-in's
    const char* codigo;
    std::string erro;  // empty: success
  } casos[] = {
      {"erro vence o token", Tipo::respondedor, R"({"erro":"Código expirado.","token":"0011223344556677"})",
       Modo::normal, "ABCDEFGH", "Código expirado."},
      {"token de 18 digitos", Tipo::respondedor, R"({"token":"001122334455667788"})", Modo::normal,
       "ABCDEFGH", std::string(ERRO_RESPOSTA_INVALIDA)},
      {"token que nao e hex", Tipo::respondedor, R"({"token":"00112233445566zz"})", Modo::normal, "ABCDEFGH",
       std::string(ERRO_RESPOSTA_INVALIDA)},
      {"sem token", Tipo::respondedor, R"({"nome":"Ana"})", Modo::normal, "ABCDEFGH",
       std::string(ERRO_RESPOSTA_INVALIDA)},
      {"token em maiusculas", Tipo::respondedor, R"({"token":"AABBCCDDEEFF0011"})", Modo::normal, "ABCDEFGH",
       ""},
      {"nome com utf-8 quebrado", Tipo::respondedor, "{\"nome\":\"Jo\xE3o\",\"token\":\"0011223344556677\"}",
       Modo::normal, "ABCDEFGH", ""},
      {"erro mostrado sem mudar", Tipo::rele, "", Modo::erro, "ABCDEFGH", "Código bloqueado."},
      {"codigo desconhecido", Tipo::rele, "", Modo::normal, "ZZZZ-ZZZZ", "Código não encontrado."},
      {"token de 14 digitos", Tipo::rele, "", Modo::tokenMalformado, "ABCDEFGH",
       std::string(ERRO_RESPOSTA_INVALIDA)},
  };
  for (auto& c : casos) {
    if (!construido(c.tipo)) continue;
    SCOPED_TRACE(std::string(c.nome) + " (" + nomeDe(c.tipo) + ")");
    Servidores s(c.tipo, responde(c.json), c.modo);
    auto r = ativar(c.codigo, s.enderecos, REAL);
    EXPECT_EQ(r ? "" : r.error().texto, c.erro);
    EXPECT_EQ(s.pedidos(0), 1u);
    EXPECT_EQ(s.pedidos(1), 0u) << "the first reply decides";
  }
}

TEST(Ativar, JsonQuebradoEncerraComOErroDoDecodificador) {
  Respondedor s(responde("{\"nome\": ")), segundo(responde(BOA));
  std::vector<std::string> servidores = {s.endereco(), segundo.endereco()};
  auto r = ativar("ABCDEFGH", servidores, REAL);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().texto.find("parse error"), std::string::npos) << r.error().texto;
  EXPECT_EQ(s.pedidos().size(), 1u);
  EXPECT_TRUE(segundo.pedidos().empty());
}

TEST(Ativar, OutroTipoEncerraATentativaCedo) {
  // Answers of another type, another magic, too short: each ends its attempt, and
  // the request goes out again; the fourth request gets the real reply.
  Respondedor s([](int n, const Pacote&) {
    std::vector<Pacote> r;
    if (n == 1) r.push_back(respostaAtivacao(BOA, 3));
    if (n == 2) r.push_back(Pacote{0x51, 0x45, 5, 0, '{', '}'});
    if (n == 3) r.push_back(Pacote{0x51, 0x44, 5});
    if (n == 4) r.push_back(respostaAtivacao(BOA));
    return r;
  });
  std::vector<std::string> servidores = {s.endereco()};
  auto inicio = std::chrono::steady_clock::now();
  auto c = ativar("ABCDEFGH", servidores, {.porTentativa = std::chrono::seconds(5)});
  ASSERT_TRUE(c) << c.error().texto;
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(5)) << "no attempt waited it out";
  EXPECT_EQ(s.pedidos().size(), 4u);
}

TEST(Ativar, NinguemRespondeDepoisDeQuatroTentativasEmCada) {
  Respondedor a(silencio()),
      b([](int, const Pacote&) { return std::vector<Pacote>{respostaAtivacao(BOA, 9)}; });
  std::vector<std::string> servidores = {a.endereco(), b.endereco()};
  EXPECT_EQ(erroDe(ativar("ABCDEFGH", servidores, MUDO)), ERRO_SEM_RESPOSTA);
  EXPECT_EQ(a.pedidos().size(), 4u);
  EXPECT_EQ(b.pedidos().size(), 4u);
  EXPECT_EQ(erroDe(ativar("ABCDEFGH", {}, MUDO)), ERRO_SEM_RESPOSTA);
}

TEST(Ativar, PortaFechadaPassaAoProximo) {
  std::string fechado;
  {
    Respondedor morto(silencio());
    fechado = morto.endereco();
  }
  Respondedor s(responde(BOA));
  std::vector<std::string> servidores = {fechado, s.endereco()};
  EXPECT_TRUE(ativar("ABCDEFGH", servidores, MUDO));
}

TEST(Ativar, EnderecoImpossivelESemInternet) {
  Respondedor s(responde(BOA));
  for (const char* ruim : {"nao-e-endereco", "127.0.0.1", "300.0.0.1:59506"}) {
    std::vector<std::string> servidores = {ruim, s.endereco()};
    EXPECT_EQ(erroDe(ativar("ABCDEFGH", servidores, REAL)), ERRO_SEM_INTERNET) << ruim;
  }
  EXPECT_TRUE(s.pedidos().empty()) << "an error ends the enrolment; later servers are not tried";
}

TEST(AtivarComEspera, TentaDeNovoEnquantoOCodigoNaoChega) {
  Respondedor s([](int n, const Pacote&) {
    return std::vector<Pacote>{respostaAtivacao(n < 3 ? R"({"erro":"Código não encontrado."})" : BOA)};
  });
  std::vector<std::string> servidores = {s.endereco()};
  auto c = ativarComEspera("ABCDEFGH", servidores,
                           {.espera = std::chrono::seconds(20), .intervalo = REAL.intervalo});
  ASSERT_TRUE(c) << c.error().texto;
  auto p = s.pedidos();
  ASSERT_EQ(p.size(), 3u);
  EXPECT_NE(p[0], p[2]) << "every run makes a new key pair";
}

TEST(AtivarComEspera, OutrosErrosNaoEsperam) {
  Respondedor s(responde(R"({"erro":"Código bloqueado."})"));
  std::vector<std::string> servidores = {s.endereco()};
  EXPECT_EQ(erroDe(ativarComEspera("ABCDEFGH", servidores, REAL)), "Código bloqueado.");
  EXPECT_EQ(s.pedidos().size(), 1u);
  EXPECT_EQ(erroDe(ativarComEspera("ABC", servidores, REAL)), ERRO_CODIGO);
}
