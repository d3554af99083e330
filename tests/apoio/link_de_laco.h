#pragma once
// Links on loopback for the duplicator's tests: link n is 127.0.0.n. Tests take a
// link's address from here rather than working it out again.
#include <string>

#include "rede/links.h"

namespace teste {

// The key only has to be distinct within one duplicator.
inline varsolin::infoLink linkDeLaco(int n) {
  varsolin::infoLink l;
  l.id = "lo" + std::to_string(n);
  l.luid = std::uint64_t(100 + n);
  l.ip = 0x7F000000 + varsolin::Ipv4(n);
  l.nome = "Internet " + std::to_string(n);
  l.tipo = "cabo";
  return l;
}

}  // namespace teste
