#pragma once
// Raw facts about the PC's network adapters and IPv4 routes, in the shape that
// Windows' adapter list and route table give them. Linux fills the same records from
// netlink and sysfs. Which adapters are links is decided above, over these records.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/erro.h"
#include "plataforma/metrica.h"

namespace varsolin {

// One unicast address as the adapter list delivers it: the socket address's bytes
// (sockaddr_in / sockaddr_in6 layout) and the length the OS reported for it.
struct EnderecoUnicast {
  std::optional<Familia> familia;   // empty for any family other than IPv4 and IPv6
  int tamanho = 0;                  // socket-address length reported by the OS
  std::vector<std::uint8_t> bytes;  // the first min(tamanho, available) bytes
};

// Interface types (IANA ifType) and operational states the rules look at.
inline constexpr std::uint32_t TIPO_ETHERNET = 6;
inline constexpr std::uint32_t TIPO_LOOPBACK = 24;
inline constexpr std::uint32_t TIPO_VIRTUAL = 53;
inline constexpr std::uint32_t TIPO_WIFI = 71;
inline constexpr std::uint32_t TIPO_TUNEL = 131;
inline constexpr std::uint32_t TIPO_WWAN = 243;
inline constexpr std::uint32_t TIPO_WWAN_CDMA = 244;
inline constexpr std::uint32_t OPERACIONAL_ATIVO = 1;

struct RegistroAdaptador {
  std::uint32_t tipo = TIPO_ETHERNET;  // IfType
  std::uint32_t estado = 0;            // OperStatus, 1 = up
  bool temGateway = false;             // FirstGatewayAddress present
  std::vector<EnderecoUnicast> unicast;
  std::string descricao;     // Description (UTF-8), empty when absent
  std::string nomeAmigavel;  // FriendlyName (UTF-8)
  std::string nome;          // AdapterName, empty when absent
  std::uint64_t luid = 0;
  std::uint32_t indice = 0;   // IfIndex
  std::uint32_t metrica = 0;  // Ipv4Metric
};

// One IPv4 route: the interface it leaves through, its prefix length and metric.
struct RotaIpv4 {
  std::uint64_t luid = 0;
  std::uint8_t prefixo = 0;
  std::uint32_t metrica = 0;
};

// The adapter list (IPv4 addresses, gateways included).
Resultado<std::vector<RegistroAdaptador>> lerAdaptadores();
// The IPv4 route table. The interface metric comes from lerMetrica (metrica.h).
Resultado<std::vector<RotaIpv4>> lerRotasIpv4();

}  // namespace varsolin
