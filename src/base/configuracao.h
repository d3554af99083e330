#pragma once
// Built-in settings (CMake cache variables). Code receives them as parameters;
// only start-up reads them from here.
#include <string>
#include <string_view>
#include <vector>

#include "base/endereco.h"

namespace varsolin::configuracao {

extern const std::string_view relays;            // "ip:port,ip:port"
extern const std::string_view api;               // "https://a,https://b"
extern const std::string_view atualizacoes;      // base address ending in "/"
extern const std::string_view chaveAtualizacao;  // 44 base64 characters
extern const std::string_view downloadWebView2;  // the WebView2 runtime's download page

// Splits a comma-separated setting.
std::vector<std::string> lista(std::string_view texto);
// The relay server list; entries that do not parse are left out.
std::vector<Endereco> servidores(std::string_view texto = relays);

}  // namespace varsolin::configuracao
