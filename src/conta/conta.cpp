/*
 * Stores the account as a JSON file in which the private key and the token exist only inside the
 * protected Segredo blob. salvar packs both into TAM_SEGREDO bytes, protects them through dpapi
 * and writes the JSON. carregarConta reads the file, decodes it, unprotects the blob and splits it
 * back. contaAoIniciar wraps loading for start-up and turns any failure into no account.
 */
#include "conta/conta.h"

#include <limits>

#include "base/arquivos.h"
#include "base/cripto.h"
#include "base/json.h"
#include "base/log.h"
#include "plataforma/protecao.h"

namespace varsolin {

Resultado<std::vector<std::uint8_t>> dpapi(std::span<const std::uint8_t> dados, Dpapi modo) {
  if (dados.empty()) return falha("vazio");
  return modo == Dpapi::proteger ? protegerDados(dados) : desprotegerDados(dados);
}

std::string codificarConta(const Conta& c) {
  // The ordered JSON keeps the file's members in the order they are written here.
  JsonOrdenado j{{"codigo", c.Codigo}, {"nome", c.Nome}};
  if (!c.Email.empty()) j["email"] = c.Email;
  j["id"] = c.ID;
  j["endereco"] = c.Endereco;
  j["chave_servidor"] = c.ChaveServidor;
  j["segredo"] = cripto::base64(c.Segredo);
  return jsonTexto(j, true);
}

Resultado<Conta> decodificarConta(std::string_view texto) {
  auto j = lerJson(texto);
  if (!j) return falha(j.error());
  // A JSON null decodes to an empty Conta instead of an error. Its empty Segredo then fails in
  // carregarConta.
  if (j->is_null()) return Conta{};
  if (!j->is_object()) return falha("json: conta nao e um objeto");
  Conta c;
  // Missing and null members are treated alike: the field keeps its default value.
  auto membro = [&](const char* chave) -> const Json* {
    auto it = j->find(chave);
    return it == j->end() || it->is_null() ? nullptr : &*it;
  };
  for (auto [chave, campo] : {std::pair{"codigo", &c.Codigo},
                              {"nome", &c.Nome},
                              {"email", &c.Email},
                              {"endereco", &c.Endereco},
                              {"chave_servidor", &c.ChaveServidor}}) {
    if (auto m = membro(chave)) {
      if (!m->is_string()) return falha(formatar("json: \"%s\" nao e texto", chave));
      *campo = m->get<std::string>();
    }
  }
  if (auto m = membro("id")) {
    // Negative and fractional numbers fail is_number_unsigned. 4294967296 fails the range check.
    if (!m->is_number_unsigned() || m->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
      return falha("json: \"id\" nao e um numero de 32 bits sem sinal");
    c.ID = std::uint32_t(m->get<std::uint64_t>());
  }
  if (auto m = membro("segredo")) {
    auto b = m->is_string() ? cripto::deBase64(m->get<std::string>()) : std::nullopt;
    if (!b) return falha("json: \"segredo\" nao e base64");
    c.Segredo = std::move(*b);
  }
  return c;
}

Resultado<> Conta::salvar(const std::filesystem::path& caminho) {
  std::array<std::uint8_t, TAM_SEGREDO> claro;
  std::copy(chavePrivada.begin(), chavePrivada.end(), claro.begin());
  // Layout of the clear secret: bytes 0-31 hold the private key, and the token follows from byte
  // 32.
  std::copy(token.begin(), token.end(), claro.begin() + chavePrivada.size());
  auto blob = dpapi(claro, Dpapi::proteger);
  // The clear copy is wiped right after protection, before the result is checked, so the wipe also
  // happens on failure.
  claro.fill(0);
  if (!blob) return falha(blob.error());
  // Segredo is replaced before the file is written, so a failed write still leaves the new blob in
  // this object.
  Segredo = std::move(*blob);
  return escreverArquivo(caminho, codificarConta(*this), 0600);
}

Resultado<Conta> carregarConta(const std::filesystem::path& caminho) {
  auto texto = lerArquivo(caminho);
  if (!texto) return falha(texto.error());
  auto c = decodificarConta(*texto);
  if (!c) return c;
  // An empty or missing segredo is refused here by dpapi's empty-input check.
  auto claro = dpapi(c->Segredo, Dpapi::desproteger);
  // The OS code is dropped: a key file that is missing must not read as "no account".
  if (!claro) return falha(formatar("ativacao de outro PC ou usuario: %v", claro.error()));
  if (claro->size() != TAM_SEGREDO)
    return falha(formatar("ativacao de outro PC ou usuario: segredo com %d bytes", claro->size()));
  std::copy_n(claro->begin(), c->chavePrivada.size(), c->chavePrivada.begin());
  std::copy_n(claro->begin() + c->chavePrivada.size(), c->token.size(), c->token.begin());
  // The unprotected copy is zeroed once the key and token have been copied out.
  std::fill(claro->begin(), claro->end(), 0);
  return c;
}

std::optional<Conta> contaAoIniciar(const std::filesystem::path& pasta) {
  auto c = carregarConta(pasta / "conta.json");
  if (c) return std::move(*c);
  // Only errors still carrying the OS not-found code stay silent. Those come from reading the
  // file, because protection failures were rewrapped without a code.
  if (!c.error().naoExiste()) logf("conta: %v", c.error());
  return std::nullopt;
}

}  // namespace varsolin
