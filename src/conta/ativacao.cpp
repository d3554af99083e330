/*
 * Enrolment runs in three layers. pedirAtivacao repeats one datagram to one server until a reply
 * frames. ativar makes the key pair, builds the request once and tries servers in order.
 * ativarComEspera reruns ativar while the relay reports the code as not found. The token arrives
 * as hex and must exactly fill Conta::token.
 */
#include "conta/ativacao.h"

#include <thread>

#include "base/cripto.h"
#include "base/log.h"
#include "plataforma/socket.h"
#include "protocolo/rele.h"

namespace varsolin {

Resultado<std::optional<protocolo::RespostaAtivacao>> pedirAtivacao(std::string_view servidor,
                                                                    std::span<const std::uint8_t> pedido,
                                                                    const PrazosAtivacao& prazos) {
  auto destino = lerEndereco(servidor);
  // An unparsable server address is reported the same way as a socket that cannot be opened: as no
  // internet.
  if (!destino) return falha(std::string(ERRO_SEM_INTERNET));
  auto s = SocketUdp::conectar(*destino);
  if (!s) return falha(std::string(ERRO_SEM_INTERNET));
  std::array<std::uint8_t, protocolo::MAX_DATAGRAMA> buffer;
  for (int i = 0; i < prazos.tentativas; i++) {
    (void)s->enviar(pedido, *destino);
    Endereco de;
    // A refused port (ICMP) fails the receive at once: that attempt is simply over.
    auto n = s->receber(buffer, de, int(prazos.porTentativa.count()));
    // A timeout, a receive error, or a datagram that does not frame as an activation reply all
    // move on to the next attempt. A reply that frames but does not decode ends the call with an
    // error.
    if (!n) continue;
    auto corpo = protocolo::corpoRespostaAtivacao(std::span(buffer).first(*n));
    if (!corpo) continue;
    auto r = protocolo::lerRespostaAtivacao(*corpo);
    if (!r) return falha(r.error());
    return std::optional(std::move(*r));
  }
  // When every attempt is silent, the call succeeds with no value, which tells ativar to try the
  // next server.
  return std::optional<protocolo::RespostaAtivacao>();
}

Resultado<Conta> ativar(std::string_view codigo, std::span<const std::string> servidores,
                        const PrazosAtivacao& prazos) {
  std::string normal = protocolo::NormalizarCodigo(codigo);
  // The length is checked after normalisation, so separators the normaliser drops do not count.
  if (normal.size() != protocolo::TAM_CODIGO) return falha(std::string(ERRO_CODIGO));

  Conta c;
  auto privada = cripto::novaChaveX25519();
  if (!privada) return falha(privada.error());
  c.chavePrivada = *privada;
  auto publica = cripto::chavePublicaX25519(c.chavePrivada);
  if (!publica) return falha(publica.error());
  auto pedido = protocolo::montarPedidoAtivacao(
      protocolo::codificar(protocolo::Ativacao{normal, cripto::base64(*publica), std::string(VERSAO)}));

  std::optional<protocolo::RespostaAtivacao> resposta;
  for (auto& servidor : servidores) {
    auto r = pedirAtivacao(servidor, pedido, prazos);
    // A hard error from one server stops the whole loop, and the remaining servers are not tried.
    if (!r) return falha(r.error());
    // The assignment inside the condition keeps the reply and stops at the first server that
    // answered.
    if ((resposta = std::move(*r))) break;
  }
  if (!resposta) return falha(std::string(ERRO_SEM_RESPOSTA));
  // The server's own error text is returned unchanged; ativarComEspera matches on its prefix.
  if (!resposta->Erro.empty()) return falha(resposta->Erro);
  auto token = cripto::deHex(resposta->Token);
  if (!token || token->size() != c.token.size()) return falha(std::string(ERRO_RESPOSTA_INVALIDA));

  c.Codigo = normal;
  c.Nome = resposta->Nome;
  c.ID = resposta->ID;
  c.Endereco = resposta->Endereco;
  c.ChaveServidor = resposta->ChaveServidor;
  std::copy(token->begin(), token->end(), c.token.begin());
  return c;
}

Resultado<Conta> ativarComEspera(std::string_view codigo, std::span<const std::string> servidores,
                                 const PrazosAtivacao& prazos) {
  auto limite = std::chrono::steady_clock::now() + prazos.espera;
  auto naoEncontrado = [](const Resultado<Conta>& r) {
    // Not-found is recognised only by the start of the error text, so the server must send
    // ERRO_NAO_ENCONTRADO at the front.
    return !r && r.error().texto.starts_with(ERRO_NAO_ENCONTRADO);
  };
  for (;;) {
    auto r = ativar(codigo, servidores, prazos);
    if (!naoEncontrado(r)) return r;
    // The deadline is checked only after a not-found run. So there is always at least one run, and
    // a run already in progress is never cut short.
    if (std::chrono::steady_clock::now() >= limite) return falha(std::string(ERRO_AINDA_NAO_RECEBEU));
    std::this_thread::sleep_for(prazos.intervalo);
  }
}

}  // namespace varsolin
