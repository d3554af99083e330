#pragma once
// The interface type of a Linux network interface, from what netlink and sysfs tell.
#include <cstdint>
#include <string_view>

namespace varsolin::linux_ {

struct FatosTipo {
  unsigned short arphrd = 0;    // ifi_type
  unsigned flags = 0;           // ifi_flags
  std::string_view tipoDriver;  // IFLA_INFO_KIND: "veth", "tun", "wireguard"...
  bool semFio = false;          // sysfs has wireless/ or phy80211
  bool wwan = false;            // uevent says DEVTYPE=wwan
};

// Windows' interface type for those facts (24, 131, 71, 243 or 6).
std::uint32_t tipoDoAdaptador(const FatosTipo& f);

}  // namespace varsolin::linux_
