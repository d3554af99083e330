#pragma once
// The account service: HTTPS with JSON bodies, two base addresses tried in order.
#include <chrono>
#include <span>
#include <string>
#include <string_view>

#include "base/erro.h"
#include "base/json.h"
#include "plataforma/http.h"

namespace varsolin {

inline constexpr std::string_view ERRO_SEM_SERVICO =
    "Não consegui falar com o servidor do Varsolin. Confira a internet e tente de novo.";

// The reply of every call; every member may be absent (empty).
struct respostaConta {
  std::string Codigo, Nome, Email, Aviso, Erro;
};

// Decodes a reply body: an object whose known members, when present, are texts.
Resultado<respostaConta> decodificarRespostaConta(std::string_view corpo);

// POSTs the request to each base address plus the path until one answers with JSON.
// The error's text is meant for the player; it never carries the request's values.
Resultado<respostaConta> chamarAPI(const ClienteHttp& cliente, std::span<const std::string> bases,
                                   std::string_view caminho, const Json& pedido,
                                   std::chrono::milliseconds limite = std::chrono::seconds(15));

}  // namespace varsolin
