#pragma once
// The account-service stand-in (ferramentas/conta-ficticia), run as a real HTTPS
// server for one test: one port per mode, a test authority of its own.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "apoio/processo.h"

namespace teste {

// One account of the stand-in's table; an empty e-mail is a free code for a sign-up.
struct ContaDoServico {
  std::string codigo, nome, email, senha;
};

class ContaFicticia {
 public:
  // modos: one per port, as the stand-in names them ("normal", "erro401", ...).
  // ip: where it listens (the certificate names it too); prefixo: what runs it (e.g.
  // the command that enters a network namespace).
  explicit ContaFicticia(const std::vector<std::string>& modos,
                         const std::vector<ContaDoServico>& contas = {}, bool outroNome = false,
                         const std::string& ip = {}, const std::vector<std::string>& prefixo = {});
  ~ContaFicticia();
  ContaFicticia(const ContaFicticia&) = delete;
  ContaFicticia& operator=(const ContaFicticia&) = delete;

  // Empty when it started; otherwise why not (the test skips or fails with it).
  const std::string& erro() const { return erro_; }
  std::string base(int i) const;  // "https://127.0.0.1:PORT" (or the ip given)
  std::vector<std::string> bases() const;
  // The authority's certificate, for the client's extra trust.
  std::filesystem::path autoridade() const;
  // Requests that reached port i so far.
  int pedidos(int i) const;

 private:
  PastaTemporaria pasta_;
  std::unique_ptr<Processo> processo_;
  std::vector<int> portas_;
  std::string ip_;
  std::string erro_;
};

// Whether this test program can start the stand-in: Linux always; under wine when the
// host's python3 and openssl can be started from here.
std::string porQueSemContaFicticia();

}  // namespace teste
