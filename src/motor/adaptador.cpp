/*
 * Derives the virtual adapter's GUID from an MD5 of a fixed seed and the adapter name, formats it
 * as a device instance path, and hands name and path to the platform's removal of a left-over
 * adapter.
 */
#include "motor/adaptador.h"

#include <cstdio>

#include "base/cripto.h"
#include "motor/motor.h"
#include "plataforma/adaptador.h"

namespace varsolin {

Guid guidTun() {
  std::string semente = "wintun" + std::string(NOME_ADAPTADOR);
  auto d = cripto::md5(cripto::bytesDe(semente));
  Guid g;
  // data1 is little-endian: digest bytes 01 02 03 04 give 0x04030201.
  g.data1 =
      std::uint32_t(d[0]) | std::uint32_t(d[1]) << 8 | std::uint32_t(d[2]) << 16 | std::uint32_t(d[3]) << 24;
  g.data2 = std::uint16_t(d[4] | d[5] << 8);
  g.data3 = std::uint16_t(d[6] | d[7] << 8);
  for (int i = 0; i < 8; i++) g.data4[i] = d[8 + i];
  return g;
}

std::string caminhoDispositivo(const Guid& g) {
  char b[64];
  std::snprintf(b, sizeof b, "SWD\\WINTUN\\{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.data1,
                g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5],
                g.data4[6], g.data4[7]);
  return b;
}

void limparAdaptadorAntigo() { removerAdaptadorQueSobrou(NOME_ADAPTADOR, caminhoDispositivo(guidTun())); }

}  // namespace varsolin
