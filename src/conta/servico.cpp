/*
 * Calls the account service's JSON API, trying several base addresses. chamarAPI posts the same
 * body to each in turn and decodes the reply with decodificarRespostaConta. A transport failure or
 * an undecodable body moves on to the next base. The first decoded reply ends the loop with the
 * service's error text, the response on status 200, or a server-failure message.
 */
#include "conta/servico.h"

#include <optional>

#include "base/log.h"

namespace varsolin {

Resultado<respostaConta> decodificarRespostaConta(std::string_view corpo) {
  auto j = lerJson(corpo);
  if (!j) return falha(j.error());
  if (!j->is_object()) return falha("resposta nao e um objeto");
  respostaConta r;
  for (auto [chave, campo] :
       {std::pair{"codigo", &r.Codigo}, std::pair{"nome", &r.Nome}, std::pair{"email", &r.Email},
        std::pair{"aviso", &r.Aviso}, std::pair{"erro", &r.Erro}}) {
    auto it = j->find(chave);
    // A missing or null member leaves its field empty. A member that is not text fails the whole
    // reply.
    if (it == j->end() || it->is_null()) continue;
    if (!it->is_string()) return falha(std::string("membro ") + chave + " nao e texto");
    *campo = it->get<std::string>();
  }
  return r;
}

Resultado<respostaConta> chamarAPI(const ClienteHttp& cliente, std::span<const std::string> bases,
                                   std::string_view caminho, const Json& pedido,
                                   std::chrono::milliseconds limite) {
  // One encoding: every base address gets the same bytes.
  const std::string corpo = jsonTexto(pedido, false);
  std::optional<Erro> ultimo;
  for (const auto& base : bases) {
    std::string resposta;
    // The base and the path are joined as plain text, so the path must bring its own leading "/"
    // when the base lacks a trailing one.
    auto r = cliente.postJson(base + std::string(caminho), corpo, juntarEm(resposta), {limite, 1 << 20});
    if (!r) {
      ultimo = r.error();
      continue;
    }
    auto d = decodificarRespostaConta(resposta);
    if (!d) {
      // The recorded error names the base and the HTTP status, not the JSON error.
      ultimo = Erro{formatar("%s: %s", base, r->status)};
      continue;
    }
    // The service's error text wins over the status code; a 400 reply carrying "erro" returns that
    // text.
    if (!d->Erro.empty()) return falha(d->Erro);
    if (r->codigo == 200) return *d;
    return falha(formatar("Falha no servidor (%s).", r->status));
  }
  // Only the last failure is logged, and the caller gets the generic ERRO_SEM_SERVICO. With no
  // base addresses at all, the log shows "<nil>".
  logf("API das contas: %v", ultimo ? ultimo->texto : std::string("<nil>"));
  return falha(std::string(ERRO_SEM_SERVICO));
}

}  // namespace varsolin
