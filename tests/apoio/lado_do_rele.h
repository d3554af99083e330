#pragma once
// The relay's side of the game tunnel for end-to-end tests, inside the bench's internet
// namespace: a relay-side WireGuard peer (the engine stand-in in its WireGuard form,
// listening on 127.0.0.1 where the relay stand-in forwards to) and the game's echo
// server behind it. A firewall rule lets only the tunnel reach the game server, so a
// PC gets to it through the tunnel or not at all.
#include <memory>
#include <string>

#include "apoio/bancada.h"
#include "apoio/processo.h"
#include "base/cripto.h"
#include "base/endereco.h"
#include "base/erro.h"

namespace teste {

struct PontasDoTunel {
  varsolin::cripto::Chave privadaDoRele{};  // its public key is the account's ChaveServidor
  varsolin::cripto::Chave publicaDoPc{};    // of the account's private key
  std::string enderecoDoPc;                 // the account's Endereco, "a.b.c.d/32"
};

class LadoDoRele {
 public:
  // The programs: the engine stand-in (WireGuard form) and the game stand-in.
  static varsolin::Resultado<std::unique_ptr<LadoDoRele>> criar(Bancada& bancada, const PontasDoTunel& pontas,
                                                                const std::string& motor,
                                                                const std::string& jogo);
  ~LadoDoRele();  // stops both programs; the bench removes the namespace
  LadoDoRele(const LadoDoRele&) = delete;
  LadoDoRele& operator=(const LadoDoRele&) = delete;

  static constexpr varsolin::Endereco parWireGuard{0x7F000001, 51820};
  static constexpr varsolin::Endereco jogo{0x0A4D0001, 7171};  // 10.77.0.1

 private:
  LadoDoRele() = default;
  PastaTemporaria pasta_;
  std::unique_ptr<Processo> wireguard_, servidor_;
};

}  // namespace teste
