// The enrolment bodies: the relay's reply (outside input) and the request, as JSON.
// What decodes must encode and decode again to the same record.
#include <cstdint>
#include <string_view>

#include "protocolo/ativacao.h"

using namespace varsolin::protocolo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t n) {
  std::string_view t(reinterpret_cast<const char*>(dados), n);
  if (auto r = lerRespostaAtivacao(t)) {
    auto de_novo = lerRespostaAtivacao(codificar(*r));
    if (!de_novo || de_novo->Erro != r->Erro || de_novo->Nome != r->Nome || de_novo->ID != r->ID ||
        de_novo->Token != r->Token || de_novo->Endereco != r->Endereco ||
        de_novo->ChaveServidor != r->ChaveServidor)
      __builtin_trap();
  }
  if (auto a = lerAtivacao(t)) {
    auto de_novo = lerAtivacao(codificar(*a));
    if (!de_novo || de_novo->Codigo != a->Codigo || de_novo->Chave != a->Chave ||
        de_novo->Versao != a->Versao)
      __builtin_trap();
  }
  return 0;
}
