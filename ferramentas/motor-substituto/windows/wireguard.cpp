#include "wireguard.h"

namespace substituto {

// wireguard-go and its control socket are this machine's tools; Windows tests run the
// stand-in in its other forms only.
int rodarWireguard(const std::string&, const std::string&, Registro linha) {
  linha("FATAL", "start service: the WireGuard form runs on Linux only");
  return 1;
}

}  // namespace substituto
