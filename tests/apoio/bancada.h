#pragma once
// A network bench for tests that need root (Linux only, *_raiz_test.cpp): a "PC"
// network namespace with N links to an "internet" namespace, made for one test and
// removed by the destructor, even when the test fails.
//
//   PC namespace                         internet namespace
//   link i "lnk<i>" 10.10.i.2/24  <-veth->  "ext<i>" 10.10.i.1/24 (the link's gateway)
//   default route via 10.10.i.1, metric     servers: 10.99.0.n/32 on its loopback
//
// Names are unique per process and run; leftovers of a crashed run (same prefix, dead
// owner process) are removed when the next bench starts.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apoio/processo.h"
#include "base/endereco.h"
#include "base/erro.h"

namespace teste {

// What the PC's sysfs says a link is (through a private mount over its sysfs folder).
enum class Fingir { nada, wifi, modem, celularRndis, iphone };

struct LinkDaBancada {
  std::string nome;           // interface name on the PC (at most 15 characters); "" = "lnk<i>"
  std::uint32_t metrica = 0;  // metric of its default route
  bool rotaPadrao = true;     // false: no default route, so no gateway
  bool linkLocal = false;     // 169.254.i.2/24 (gateway .1) instead of 10.10.i.2/24
  Fingir fingir = Fingir::nada;
};

class Bancada {
 public:
  static varsolin::Resultado<std::unique_ptr<Bancada>> criar(const std::vector<LinkDaBancada>& links);
  ~Bancada();
  Bancada(const Bancada&) = delete;
  Bancada& operator=(const Bancada&) = delete;

  // Namespace names, for executar() and comando().
  const std::string& pc() const { return pc_; }
  const std::string& internet() const { return internet_; }

  std::size_t quantos() const { return links_.size(); }
  const std::string& nomeLink(std::size_t i) const { return links_[i].nome; }  // PC side
  std::string nomeFora(std::size_t i) const;                                   // internet side
  varsolin::Ipv4 ipPc(std::size_t i) const;
  varsolin::Ipv4 gateway(std::size_t i) const;

  // A new address (10.99.0.n) on the internet's loopback, reachable over every link.
  varsolin::Resultado<varsolin::Ipv4> novoServidor();

  // Runs f on a thread of its own inside the namespace (with that namespace's sysfs)
  // and waits for it. Sockets made inside f stay in the namespace and may be used
  // from any thread afterwards.
  varsolin::Resultado<void> executar(const std::string& ns, const std::function<void()>& f);
  // The command line that runs args inside the namespace (for rodar / Processo).
  std::vector<std::string> comando(const std::string& ns, const std::vector<std::string>& args) const;

  // Link faults, made at the internet side (the PC keeps its link and routes):
  varsolin::Resultado<void> cortar(std::size_t i);               // drop everything
  varsolin::Resultado<void> perda(std::size_t i, int porcento);  // drop at random, both ways
  // The PC's side of the link goes down (the PC loses the link and its routes).
  varsolin::Resultado<void> derrubar(std::size_t i);
  // Undoes cortar, perda and derrubar.
  varsolin::Resultado<void> restaurar(std::size_t i);

  // Packets that reached the internet through link i (after faults).
  varsolin::Resultado<std::uint64_t> chegaram(std::size_t i) const;

 private:
  struct Link : LinkDaBancada {
    bool cortado = false;
    int perda = 0;
  };
  Bancada() = default;
  varsolin::Resultado<void> montar();
  varsolin::Resultado<void> aplicarRegras();
  varsolin::Resultado<void> ip(const std::vector<std::string>& args) const;

  std::string pc_, internet_;
  std::vector<Link> links_;
  int servidores_ = 0;
  PastaTemporaria pasta_;  // fake sysfs folders and rule files
};

}  // namespace teste
