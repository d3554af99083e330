// The real window shell (GTK 3 + WebKitGTK) in this process, on an X server of the
// test's own: the shell's contract (apoio/linux/contrato_janela.h).
#include "apoio/linux/contrato_janela.h"

namespace teste {

struct NoProcesso {
  static varsolin::Resultado<std::shared_ptr<varsolin::Janela>> criar(const varsolin::OpcoesJanela& o) {
    return varsolin::criarJanela(o);
  }
  static constexpr bool limitaArgumentos = false;
};

INSTANTIATE_TYPED_TEST_SUITE_P(NoProcesso, ContratoJanela, NoProcesso);

}  // namespace teste
