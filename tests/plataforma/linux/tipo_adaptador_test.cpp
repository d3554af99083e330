// Interface types on Linux from netlink and sysfs facts.
#include "plataforma/linux/tipo_adaptador.h"

#include <gtest/gtest.h>
#include <linux/if.h>
#include <linux/if_arp.h>

#include "plataforma/adaptadores.h"

using namespace varsolin;
using linux_::FatosTipo;

// The kind string outranks the hardware type: veth on Ethernet stays Ethernet, gretap on Ethernet
// is a tunnel. The first boolean gives TIPO_WIFI on Ethernet; the second gives TIPO_WWAN on both
// Ethernet and ARPHRD_NONE, which without it means a tunnel.
TEST(TipoAdaptador, Tabela) {
  struct Caso {
    const char* nome;
    FatosTipo f;
    std::uint32_t tipo;
  } casos[] = {
      {"loopback", {ARPHRD_LOOPBACK, IFF_LOOPBACK | IFF_UP, "", false, false}, TIPO_LOOPBACK},
      {"ethernet", {ARPHRD_ETHER, IFF_UP, "", false, false}, TIPO_ETHERNET},
      {"veth", {ARPHRD_ETHER, IFF_UP, "veth", false, false}, TIPO_ETHERNET},
      {"wifi", {ARPHRD_ETHER, IFF_UP, "", true, false}, TIPO_WIFI},
      {"modem with an Ethernet header", {ARPHRD_ETHER, IFF_UP, "", false, true}, TIPO_WWAN},
      // qmi_wwan and mhi in raw-IP mode: no hardware address type, like a tunnel.
      {"raw-IP modem", {ARPHRD_NONE, IFF_UP, "", false, true}, TIPO_WWAN},
      {"tun", {ARPHRD_NONE, IFF_UP, "tun", false, false}, TIPO_TUNEL},
      {"wireguard", {ARPHRD_NONE, IFF_UP, "wireguard", false, false}, TIPO_TUNEL},
      {"gre", {ARPHRD_IPGRE, IFF_UP, "gre", false, false}, TIPO_TUNEL},
      {"gretap has an Ethernet header", {ARPHRD_ETHER, IFF_UP, "gretap", false, false}, TIPO_TUNEL},
  };
  // Each row's name goes with its failure, so the mismatching case is identifiable.
  for (const auto& c : casos) EXPECT_EQ(linux_::tipoDoAdaptador(c.f), c.tipo) << c.nome;
}
