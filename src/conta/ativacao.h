#pragma once
// Enrolment of this device by access code: a new X25519 key pair, the code and the
// public key to a relay server in one UDP datagram, the account back.
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/erro.h"
#include "conta/conta.h"
#include "protocolo/ativacao.h"

namespace varsolin {

inline constexpr std::string_view ERRO_CODIGO = "O código tem 8 letras e números, tipo ABCD-EFGH.";
inline constexpr std::string_view ERRO_SEM_INTERNET = "Sem internet. Confira a conexão e tente de novo.";
inline constexpr std::string_view ERRO_SEM_RESPOSTA =
    "O servidor não respondeu. Confira a internet e tente de novo.";
inline constexpr std::string_view ERRO_RESPOSTA_INVALIDA = "Resposta inválida do servidor.";
inline constexpr std::string_view ERRO_NAO_ENCONTRADO = "Código não encontrado";
inline constexpr std::string_view ERRO_AINDA_NAO_RECEBEU =
    "A conta foi criada, mas o servidor ainda não recebeu. Tente entrar de novo em 1 minuto.";

// Timings of enrolment; tests pass shorter ones.
struct PrazosAtivacao {
  int tentativas = 4;                            // requests per server
  std::chrono::milliseconds porTentativa{2500};  // wait for a reply after each
  std::chrono::milliseconds espera{45000};       // ativarComEspera: total
  std::chrono::milliseconds intervalo{3000};     // ativarComEspera: between runs
};

// One server ("ip:port"): the decoded reply, nothing when it did not answer, or an
// error (the socket could not be opened, the reply does not decode).
Resultado<std::optional<protocolo::RespostaAtivacao>> pedirAtivacao(std::string_view servidor,
                                                                    std::span<const std::uint8_t> pedido,
                                                                    const PrazosAtivacao& prazos = {});

// The code as typed; servers are tried in list order. The new account is not saved.
Resultado<Conta> ativar(std::string_view codigo, std::span<const std::string> servidores,
                        const PrazosAtivacao& prazos = {});

// For a code the account service has just created: runs ativar again (new keys each
// time) while the relay does not know the code yet, until prazos.espera has passed.
Resultado<Conta> ativarComEspera(std::string_view codigo, std::span<const std::string> servidores,
                                 const PrazosAtivacao& prazos = {});

}  // namespace varsolin
