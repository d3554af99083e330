#pragma once
// Requests to the kernel's routing netlink (NETLINK_ROUTE), shared by the Linux files
// that read links, addresses and routes and that change routes.
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "base/erro.h"

namespace varsolin::linux_ {

// Changing links and routes takes CAP_NET_ADMIN; a refusal says so.
inline Erro erroNetlink(int codigo) {
  Erro e = erroDoSistema(codigo);
  if (codigo == EPERM) e.texto += " (falta a permissao CAP_NET_ADMIN)";
  return e;
}

class Mensagem {
 public:
  // c: the fixed header of the request (rtmsg, ifinfomsg, ifaddrmsg).
  template <class Cabecalho>
  Mensagem(std::uint16_t tipo, std::uint16_t flags, const Cabecalho& c) : b_(NLMSG_SPACE(sizeof(Cabecalho))) {
    auto* h = reinterpret_cast<nlmsghdr*>(b_.data());
    h->nlmsg_type = tipo;
    h->nlmsg_flags = std::uint16_t(flags | NLM_F_REQUEST);
    std::memcpy(NLMSG_DATA(h), &c, sizeof c);
  }
  void atributo(std::uint16_t tipo, const void* dados, size_t n) {
    size_t inicio = b_.size();
    b_.resize(inicio + RTA_SPACE(n));
    auto* a = reinterpret_cast<rtattr*>(b_.data() + inicio);
    a->rta_type = tipo;
    a->rta_len = std::uint16_t(RTA_LENGTH(n));
    if (n) std::memcpy(RTA_DATA(a), dados, n);
  }
  void atributo32(std::uint16_t tipo, std::uint32_t v) { atributo(tipo, &v, sizeof v); }
  nlmsghdr* cabecalho() {
    auto* h = reinterpret_cast<nlmsghdr*>(b_.data());
    h->nlmsg_len = std::uint32_t(b_.size());
    return h;
  }

 private:
  std::vector<std::uint8_t> b_;
};

class Netlink {
 public:
  Netlink() : fd_(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {}
  ~Netlink() {
    if (fd_ >= 0) ::close(fd_);
  }
  Netlink(const Netlink&) = delete;
  Netlink& operator=(const Netlink&) = delete;

  // Sends one request and hands every answer message to cada; ends at the dump's end
  // or at the acknowledgement, whose error it returns.
  Resultado<> pedir(Mensagem& m, const std::function<void(const nlmsghdr*)>& cada = {}) {
    if (fd_ < 0) return falha(ultimoErroDoSistema());
    nlmsghdr* h = m.cabecalho();
    static std::atomic<std::uint32_t> sequencia{1};
    h->nlmsg_seq = sequencia++;
    sockaddr_nl nucleo{};
    nucleo.nl_family = AF_NETLINK;
    if (::sendto(fd_, h, h->nlmsg_len, 0, reinterpret_cast<sockaddr*>(&nucleo), sizeof nucleo) < 0)
      return falha(ultimoErroDoSistema());
    std::vector<std::uint8_t> b(65536);
    for (;;) {
      ssize_t n = ::recv(fd_, b.data(), b.size(), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return falha(ultimoErroDoSistema());
      auto resto = unsigned(n);
      for (auto* r = reinterpret_cast<nlmsghdr*>(b.data()); NLMSG_OK(r, resto); r = NLMSG_NEXT(r, resto)) {
        if (r->nlmsg_seq != h->nlmsg_seq) continue;
        if (r->nlmsg_type == NLMSG_DONE) return {};
        if (r->nlmsg_type == NLMSG_ERROR) {
          auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(r));
          if (e->error == 0) return {};
          return falha(erroNetlink(-e->error));
        }
        if (cada) cada(r);
      }
    }
  }

 private:
  int fd_;
};

}  // namespace varsolin::linux_
