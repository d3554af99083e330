// Which children get a capability from us: the engine's start hands CAP_NET_ADMIN on
// through the child's ambient set, and no other start hands on anything. Root holds it in
// its permitted set, as the installed program does through its file capability.
#include <gtest/gtest.h>

#include <sstream>

#include "apoio/processo.h"
#include "base/arquivos.h"
#include "plataforma/fixo.h"
#include "plataforma/processo.h"

using namespace varsolin;

namespace {

constexpr std::uint64_t ADMINISTRAR_REDE = std::uint64_t(1) << 12;  // CAP_NET_ADMIN

// The child's own capability sets, as it printed its /proc/self/status.
std::uint64_t conjunto(const std::string& status, std::string_view nome) {
  std::istringstream linhas(status);
  for (std::string l; std::getline(linhas, l);)
    if (l.starts_with(std::string(nome) + ":")) return std::stoull(l.substr(nome.size() + 1), nullptr, 16);
  ADD_FAILURE() << nome << " missing from\n" << status;
  return ~std::uint64_t(0);
}

std::string saidaDe(Resultado<std::shared_ptr<Processo>> p) {
  if (!p) {
    ADD_FAILURE() << p.error().texto;
    return "";
  }
  (*p)->fecharEscrita();
  std::string s;
  char b[4096];
  for (;;) {
    auto n = (*p)->ler(b);
    if (!n || *n == 0) break;
    s.append(b, *n);
  }
  EXPECT_FALSE((*p)->esperar());
  return s;
}

}  // namespace

TEST(Capacidade, SoOMotorRecebeAAdministracaoDeRede) {
  auto cat = lerArquivo("/bin/cat");
  ASSERT_TRUE(cat);
  teste::PastaTemporaria temp;
  auto exe = fixarExecutavel(fs::path(temp.caminho()) / "cat", *cat);
  ASSERT_TRUE(exe) << exe.error().texto;

  struct Caso {
    const char* nome;
    Resultado<std::shared_ptr<Processo>> (*iniciar)(const ArquivoFixo&);
    std::uint64_t ambiente;
  };
  const Caso casos[] = {
      {"engine start",
       [](const ArquivoFixo& e) {
         return Processo::iniciar(e, {"/proc/self/status"}, {}, Privilegio::administrarRede);
       },
       ADMINISTRAR_REDE},
      {"fixed program without privilege",
       [](const ArquivoFixo& e) { return Processo::iniciar(e, {"/proc/self/status"}); }, 0},
      {"program by path",
       [](const ArquivoFixo&) { return Processo::iniciar("/bin/cat", {"/proc/self/status"}); }, 0},
  };
  for (auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto status = saidaDe(c.iniciar(*exe));
    EXPECT_EQ(conjunto(status, "CapAmb"), c.ambiente) << status;
    EXPECT_EQ(conjunto(status, "CapInh"), c.ambiente) << status;
  }
  // Our own sets stay as they were: nothing for the next child to inherit.
  auto nosso = lerArquivo("/proc/self/status").value_or("");
  EXPECT_EQ(conjunto(nosso, "CapAmb"), 0u);
  EXPECT_EQ(conjunto(nosso, "CapInh"), 0u);
}
