#pragma once
// The identity of the engine's virtual adapter device and the removal of one that an
// earlier run left behind.
#include <array>
#include <cstdint>
#include <string>

namespace varsolin {

// A GUID's memory image: Data1, Data2, Data3 little-endian, then Data4 as is.
struct Guid {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0, data3 = 0;
  std::array<std::uint8_t, 8> data4{};
  bool operator==(const Guid&) const = default;
};

// MD5 of "wintun" and the adapter name, laid out as a GUID: the engine derives its
// adapter's GUID the same way.
Guid guidTun();
// "SWD\WINTUN\{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", 49 characters, upper case.
std::string caminhoDispositivo(const Guid& g);
// Removes a left-over adapter before the engine starts; logs what it does.
void limparAdaptadorAntigo();

}  // namespace varsolin
