#pragma once
// The ping test's state as the page sees it ("teste" of the snapshot).
#include <string>

namespace varsolin {

struct TestePingUI {
  std::string Estado;  // "medindo", "pronto", "erro"; empty before the first test
  std::string Erro;
  int Varso = 0;   // milliseconds through the relay; -1 when that measurement failed
  int Direto = 0;  // milliseconds straight from the main link; -1 when it failed
  std::string Internet;
  std::string Hora;  // "hh:mm" when the measurement began
  bool operator==(const TestePingUI&) const = default;
};

}  // namespace varsolin
