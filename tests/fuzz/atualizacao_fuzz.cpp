// "atualizacao.json" as the update store (or anyone between) serves it. What decodes
// must encode and decode again to the same manifest; its signature check must agree
// with the form rules once the manifest carries a genuine signature.
#include <cstdint>
#include <string_view>

#include "atualizacao/atualizacao.h"
#include "base/cripto.h"

using namespace varsolin;
using namespace varsolin::atualizacao;

namespace {
// A fixed key pair of the fuzzer's own (seed of 32 bytes 0x11).
const cripto::Chave privada = [] {
  cripto::Chave k;
  k.fill(0x11);
  return k;
}();
const std::string publica = [] {
  auto p = cripto::chavePublicaEd25519(privada);
  if (!p) __builtin_trap();
  return cripto::base64(*p);
}();
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t n) {
  auto a = decodificar(std::string_view(reinterpret_cast<const char*>(dados), n));
  if (!a) return 0;
  auto b = decodificar(codificar(*a));
  if (!b || b->Versao != a->Versao || b->Arquivo != a->Arquivo || b->Tamanho != a->Tamanho ||
      b->SHA256 != a->SHA256 || b->Notas != a->Notas || b->Assinatura != a->Assinatura)
    __builtin_trap();
  // Its own signature: almost never genuine, never a crash.
  (void)a->Conferir(publica);
  (void)Maior(a->Versao, "1.7.0");
  // Signed with our key, only the form decides.
  if (!assinar(*a, privada)) __builtin_trap();
  bool bemFormada =
      partes(a->Versao) && a->Tamanho > 0 && a->SHA256.size() == 64 && arquivoValido(a->Arquivo);
  if (a->Conferir(publica).has_value() != bemFormada) __builtin_trap();
  return 0;
}
