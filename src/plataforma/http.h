#pragma once
// HTTPS client: POST of a JSON body and GET, the body handed over as it arrives.
// Certificates are always verified against the system's trust store; there is no way
// to turn that off. One object serves every task at once.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/erro.h"

namespace varsolin {

// Receives each piece of the body in order. An error stops the transfer, and the
// request fails with that error.
using ReceptorHttp = std::function<Resultado<>(std::span<const std::uint8_t>)>;

struct LimitesHttp {
  // The whole request: name lookup, connection, TLS, sending and the whole body.
  std::chrono::milliseconds tempo{15000};
  // A body longer than this is cut and the request fails.
  std::uint64_t maxCorpo = 1 << 20;
};

// An answer arrived; its body went to the receiver.
struct RespostaHttp {
  int codigo = 0;      // 200
  std::string status;  // code and reason phrase: "500 Internal Server Error"
};

// Failure texts of the client itself (the transfer's own errors carry the system's).
inline constexpr std::string_view ERRO_HTTP_TEMPO = "tempo esgotado";
inline constexpr std::string_view ERRO_HTTP_GRANDE = "resposta grande demais";

class ClienteHttp {
 public:
  // autoridadeExtra: a PEM file whose certificates are trusted besides the system's
  // store (tests serve from an authority of their own). Empty: the system's store only.
  explicit ClienteHttp(std::filesystem::path autoridadeExtra = {});
  ~ClienteHttp();
  ClienteHttp(const ClienteHttp&) = delete;
  ClienteHttp& operator=(const ClienteHttp&) = delete;

  Resultado<RespostaHttp> get(std::string_view url, const ReceptorHttp& receber,
                              const LimitesHttp& limites = {}) const;
  Resultado<RespostaHttp> postJson(std::string_view url, std::string_view corpo, const ReceptorHttp& receber,
                                   const LimitesHttp& limites = {}) const;

  struct Interno;  // per-system state (trusted extras), built once

 private:
  Resultado<RespostaHttp> pedir(std::string_view metodo, std::string_view url, std::string_view corpo,
                                const ReceptorHttp& receber, const LimitesHttp& limites) const;
  std::unique_ptr<Interno> interno_;
};

// A receiver that gathers the body into a text.
inline ReceptorHttp juntarEm(std::string& destino) {
  return [&destino](std::span<const std::uint8_t> d) -> Resultado<> {
    destino.append(reinterpret_cast<const char*>(d.data()), d.size());
    return {};
  };
}

}  // namespace varsolin
