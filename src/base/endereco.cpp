/*
 * Parses and prints IPv4 addresses and "ip:port" pairs. Both parsers go through one bounded
 * decimal reader, and the two printers produce text the parsers accept back.
 */
#include "base/endereco.h"

#include <charconv>

namespace varsolin {

namespace {
template <class T>
bool numero(std::string_view s, T& v, unsigned maximo) {
  // The five-digit cap is enough for 65535. from_chars with an unsigned type accepts no sign, so
  // "-1" and "+1" fail. Leading zeros pass: "007" reads as 7.
  if (s.empty() || s.size() > 5) return false;
  unsigned x = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), x);
  if (ec != std::errc{} || p != s.data() + s.size() || x > maximo) return false;
  v = T(x);
  return true;
}
}  // namespace

std::optional<Ipv4> lerIp(std::string_view t) {
  Ipv4 ip = 0;
  for (int i = 0; i < 4; i++) {
    // Only the first three octets end at a dot, and the fourth takes the rest. So "1.2.3.4.5"
    // fails, because "4.5" is not a number.
    auto fim = i < 3 ? t.find('.') : t.size();
    if (fim == std::string_view::npos) return std::nullopt;
    std::uint8_t octeto;
    auto parte = t.substr(0, fim);
    if (parte.size() > 3 || !numero(parte, octeto, 255)) return std::nullopt;
    ip = (ip << 8) | octeto;
    t.remove_prefix(i < 3 ? fim + 1 : fim);
  }
  return ip;
}

std::optional<Endereco> lerEndereco(std::string_view t) {
  // The last colon separates the port, so the text before it must be a complete dotted address.
  auto dois = t.rfind(':');
  if (dois == std::string_view::npos) return std::nullopt;
  auto ip = lerIp(t.substr(0, dois));
  std::uint16_t porta;
  if (!ip || !numero(t.substr(dois + 1), porta, 65535)) return std::nullopt;
  return Endereco{*ip, porta};
}

std::string textoIp(Ipv4 ip) {
  return std::to_string(ip >> 24) + '.' + std::to_string((ip >> 16) & 255) + '.' +
         std::to_string((ip >> 8) & 255) + '.' + std::to_string(ip & 255);
}

std::string paraTexto(const Endereco& e) { return textoIp(e.ip) + ':' + std::to_string(e.porta); }

}  // namespace varsolin
