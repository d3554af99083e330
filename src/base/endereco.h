#pragma once
// IPv4 address and UDP/TCP port, the way every peer of the system is named.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varsolin {

// Address family; the numbers are the ones the system writes in its texts.
enum class Familia { ipv4 = 4, ipv6 = 6 };

// Address in host order: 1.2.3.4 is 0x01020304.
using Ipv4 = std::uint32_t;

struct Endereco {
  Ipv4 ip = 0;
  std::uint16_t porta = 0;
  bool operator==(const Endereco&) const = default;
};

std::optional<Ipv4> lerIp(std::string_view texto);
// "a.b.c.d:porta"
std::optional<Endereco> lerEndereco(std::string_view texto);
std::string textoIp(Ipv4 ip);
std::string paraTexto(const Endereco& e);

}  // namespace varsolin
