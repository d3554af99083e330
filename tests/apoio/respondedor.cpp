/*
 * The constructor opens the UDP socket, and value() throws if that fails. It then starts a thread
 * that records each datagram under mu_ and sends the rule's replies back to the sender. The
 * destructor closes the socket so the pending receive fails and the thread ends, then joins it.
 */
#include "apoio/respondedor.h"

#include "protocolo/rele.h"

namespace teste {

using namespace varsolin;

Respondedor::Respondedor(Regra regra, Endereco local)
    : regra_(std::move(regra)),
      socket_(std::make_shared<SocketUdp>(SocketUdp::abrir(local.ip, local.porta).value())),
      local_(local.ip) {
  // The thread holds its own copy of the shared_ptr, so the socket stays alive for as long as the
  // thread uses it.
  tarefa_ = std::thread([this, s = socket_] {
    std::vector<std::uint8_t> b(protocolo::MAX_DATAGRAMA);
    for (;;) {
      Endereco de;
      auto n = s->receber(b, de);
      if (!n) {
        // Other receive failures are skipped and the loop waits again.
        if (s->foiFechado()) return;
        continue;
      }
      Pacote d(b.begin(), b.begin() + std::ptrdiff_t(*n));
      int numero;
      {
        std::lock_guard l(mu_);
        pedidos_.push_back(d);
        numero = int(pedidos_.size());
      }
      // The rule runs outside the lock, so it may call pedidos(); send failures are ignored.
      for (auto& r : regra_(numero, d)) (void)s->enviar(r, de);
    }
  });
}

Respondedor::~Respondedor() {
  socket_->fechar();
  tarefa_.join();
}

// The port is read from the socket, so with port 0 this shows the port the system assigned.
std::string Respondedor::endereco() const { return paraTexto(Endereco{local_, socket_->porta()}); }

std::vector<Pacote> Respondedor::pedidos() const {
  std::lock_guard l(mu_);
  return pedidos_;
}

Pacote respostaAtivacao(std::string_view json, std::uint8_t tipo) {
  Pacote d(4 + json.size());
  d[0] = protocolo::MAGICO[0];
  d[1] = protocolo::MAGICO[1];
  d[2] = tipo;
  d[3] = 0x7E;  // not examined by the client
  for (size_t i = 0; i < json.size(); i++) d[4 + i] = std::uint8_t(json[i]);
  return d;
}

}  // namespace teste
