#pragma once
// What a normally started program needs in its environment to open its window: on
// Linux, DISPLAY of an X server that this test process starts once (Xvfb); nothing on
// Windows. Give it only to a program that is to open its window: a start-up message on
// a display waits for a click that never comes.
#include <map>
#include <string>

namespace teste {

std::map<std::string, std::string> varsDaTela();

// Whether a normally started program keeps running with its window here. Not under
// wine, which has no WebView2 runtime: the program shows its message and exits.
bool janelaAbre();

inline std::map<std::string, std::string> comTela(std::map<std::string, std::string> vars) {
  for (auto& [k, v] : varsDaTela()) vars[k] = v;
  return vars;
}

}  // namespace teste
