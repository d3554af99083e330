#pragma once
// A tiny UDP responder (127.0.0.1 unless told otherwise) for enrolment tests: every datagram it receives
// is recorded and handed to a rule that says what to send back (nothing = silence).
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plataforma/socket.h"

namespace teste {

using Pacote = std::vector<std::uint8_t>;

class Respondedor {
 public:
  // numero counts from 1; the answers go back to the sender in order.
  using Regra = std::function<std::vector<Pacote>(int numero, const Pacote& pedido)>;

  explicit Respondedor(Regra regra, varsolin::Endereco local = {0x7F000001, 0});
  ~Respondedor();
  Respondedor(const Respondedor&) = delete;
  Respondedor& operator=(const Respondedor&) = delete;

  std::string endereco() const;  // "ip:port"
  std::vector<Pacote> pedidos() const;

 private:
  Regra regra_;
  std::shared_ptr<varsolin::SocketUdp> socket_;
  varsolin::Ipv4 local_;
  mutable std::mutex mu_;        // guards pedidos_
  std::vector<Pacote> pedidos_;  // every datagram received, in order
  std::thread tarefa_;
};

// An enrolment reply datagram (magic, type 5) around a JSON body.
Pacote respostaAtivacao(std::string_view json, std::uint8_t tipo = 5);

}  // namespace teste
