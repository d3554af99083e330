// "--restaurar-rede": what the player is told, over OS calls of the test's own.
#include <gtest/gtest.h>

#include "apoio/ambiente.h"
#include "apoio/processo.h"
#include "app/acoes.h"
#include "base/arquivos.h"
#include "prioridade/prioridade.h"

using namespace varsolin;

// Each case starts from the same saved file holding one recorded entry for adapter "A". If listing
// the adapters fails, nothing reaches the system and the file stays as it was. Otherwise the
// recorded metric is written back once and the file is rewritten with no order and an empty
// record.
TEST(RestaurarRede, DizOQueAconteceu) {
  // No display: the message goes to standard error instead of a dialog.
  teste::Ambiente semX("DISPLAY", ""), semWayland("WAYLAND_DISPLAY", "");
  // The entry under "A/4" (automatic, metric 25) is expected back as one IPv4 write to the luid
  // that adapter "A" is listed with.
  const std::string gravado = R"({"ordem":["A"],"original":{"A/4":{"automatica":true,"metrica":25}}})";
  struct {
    bool listaFalha;
    std::string aviso, arquivo;
  } casos[] = {
      {true, "Não consegui restaurar: lista indisponivel\n", gravado},
      {false, "Prioridade das internets devolvida para o automático do Windows.\n",
       "{\n  \"ordem\": null,\n  \"original\": {}\n}"},
  };
  for (const auto& c : casos) {
    teste::PastaTemporaria pasta;
    auto arquivo = std::filesystem::path(pasta.caminho()) / "internets.json";
    ASSERT_TRUE(escreverArquivo(arquivo, gravado));
    Prioridade p = novaPrioridade(arquivo);
    int gravacoes = 0;
    // The stubbed list gives id "A" luid 7, which is how the recorded entry finds the luid that
    // the gravar stub checks.
    p.sistema.adaptadores = [&]() -> Resultado<std::vector<Adaptador>> {
      if (c.listaFalha) return falha("lista indisponivel");
      return std::vector<Adaptador>{{"A", "Cabo", 7}};
    };
    // Any write other than the recorded one fails the case, and the counter shows whether the
    // restore reached the system at all.
    p.sistema.gravar = [&](std::uint64_t luid, Familia f, MetricaInterface m) -> Resultado<> {
      EXPECT_EQ(luid, 7u);
      EXPECT_EQ(f, Familia::ipv4);
      EXPECT_EQ(m, (MetricaInterface{true, 25}));
      gravacoes++;
      return {};
    };
    // Capture starts before the action so that the message printed without a display is caught. It
    // is checked with ends_with because other output may come first.
    testing::internal::CaptureStderr();
    EXPECT_EQ(acaoRestaurarRede(std::move(p)), 0);
    std::string erros = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(erros.ends_with(c.aviso)) << erros;
    EXPECT_EQ(gravacoes, c.listaFalha ? 0 : 1);
    EXPECT_EQ(lerArquivo(arquivo).value_or(""), c.arquivo);
  }
}
