/*
 * Reads comma-separated settings. lista splits the text and trims spaces, and servidores keeps
 * only the entries that lerEndereco accepts.
 */
#include "base/configuracao.h"

namespace varsolin::configuracao {

std::vector<std::string> lista(std::string_view t) {
  std::vector<std::string> r;
  while (!t.empty()) {
    auto v = t.find(',');
    auto parte = t.substr(0, v);
    while (!parte.empty() && parte.front() == ' ') parte.remove_prefix(1);
    while (!parte.empty() && parte.back() == ' ') parte.remove_suffix(1);
    // Only spaces are trimmed, and empty entries are dropped: " a, ,b ," gives "a" and "b".
    if (!parte.empty()) r.emplace_back(parte);
    if (v == std::string_view::npos) break;
    t.remove_prefix(v + 1);
  }
  return r;
}

std::vector<Endereco> servidores(std::string_view t) {
  std::vector<Endereco> r;
  for (auto& s : lista(t))
    if (auto e = lerEndereco(s)) r.push_back(*e);
  return r;
}

}  // namespace varsolin::configuracao
