// "--teste-ping" of the program as built, after "--ativar", on a PC with three links
// (cable, Wi-Fi, mobile modem) and the relay stand-in on the built-in relay addresses,
// which live on the bench's internet side only.
#include <gtest/gtest.h>

#include <regex>

#include "apoio/bancada.h"
#include "apoio/processo.h"
#include "base/configuracao.h"
#include "rele_ficticio.h"

using namespace varsolin;

namespace {

const rele::Codigo ANA{"ABCDEFGH", "Ana Souza", 41, "5e171e1ac0ffee42", "10.66.0.41/32", "U0VSVklET1I="};

struct Ambiente {
  teste::PastaTemporaria dados, execucao, config;
  std::map<std::string, std::string> vars() const {
    return {{"LOCALAPPDATA", dados.caminho()},
            {"XDG_RUNTIME_DIR", execucao.caminho()},
            {"XDG_CONFIG_HOME", config.caminho()},
            {"DISPLAY", ""},
            {"WAYLAND_DISPLAY", ""}};
  }
};

std::vector<std::string> linhas(const std::string& t) {
  std::vector<std::string> r;
  size_t i = 0;
  while (i < t.size()) {
    auto f = t.find('\n', i);
    if (f == std::string::npos) f = t.size();
    r.push_back(t.substr(i, f - i));
    i = f + 1;
  }
  return r;
}

}  // namespace

TEST(TestePingRaiz, UmaLinhaPorInternetAtiva) {
  using teste::Fingir;
  auto b = teste::Bancada::criar({{"cabo0", 30, true, false, Fingir::nada},
                                  {"wlan0", 10, true, false, Fingir::wifi},
                                  {"wwan0", 20, true, false, Fingir::modem}});
  ASSERT_TRUE(b) << b.error().texto;
  auto& bancada = **b;
  auto servidores = configuracao::servidores();
  ASSERT_EQ(servidores.size(), 2u);
  for (auto& s : servidores)
    ASSERT_EQ(
        teste::rodar({"ip", "-n", bancada.internet(), "addr", "add", textoIp(s.ip) + "/32", "dev", "lo"})
            .status,
        0);
  std::unique_ptr<rele::ReleFicticio> rele;
  ASSERT_TRUE(bancada.executar(bancada.internet(), [&] {
    rele::Opcoes o;
    o.enderecos = {servidores[0], servidores[1]};
    o.codigos = {ANA};
    auto r = rele::ReleFicticio::iniciar(o);
    if (r) rele = std::move(*r);
  }));
  ASSERT_TRUE(rele);

  Ambiente a;
  auto ativar =
      teste::rodar(bancada.comando(bancada.pc(), {VARSOLIN_EXE, "--ativar", "ABCD-EFGH"}), a.vars());
  ASSERT_EQ(ativar.saida, "ativar: true <nil>\n") << ativar.erros;

  auto r = teste::rodar(bancada.comando(bancada.pc(), {VARSOLIN_EXE, "--teste-ping"}), a.vars());
  EXPECT_EQ(r.status, 0) << r.erros;
  auto l = linhas(r.saida);
  ASSERT_EQ(l.size(), 3u) << r.saida << r.erros;
  struct {
    const char* nome;
    const char* tipo;
  } esperado[] = {{"Cabo de rede", "cabo"}, {"Wi-Fi", "wifi"}, {"Modem 4G/5G", "celular"}};
  for (size_t i = 0; i < 3; i++) {
    std::smatch m;
    std::regex formato(
        R"(^(.+) \((10\.10\.\d+\.2), (\w+)\): (\w+), ping (-?\d+) ms, historico \[([-\d ]*)\]$)");
    ASSERT_TRUE(std::regex_match(l[i], m, formato)) << l[i];
    EXPECT_EQ(m[1], esperado[i].nome) << l[i];
    EXPECT_EQ(m[3], esperado[i].tipo) << l[i];
    EXPECT_EQ(m[4], "ativa") << l[i];
    EXPECT_GE(std::stoi(m[5]), 0) << l[i];
    EXPECT_FALSE(m[6].str().empty()) << l[i];
  }
}
