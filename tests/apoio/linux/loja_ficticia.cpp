/*
 * Runs the update store's Python script as a child process in a private temporary folder and talks
 * to it only through files there: the script writes its ports, request log and errors, and it
 * stops when a stop file appears. The constructor waits for the ports file and then reads one port
 * per mode, and any failure is kept in erro_. The destructor writes the stop file and waits
 * briefly for "parar.feito". After that, members are destroyed in reverse order, so the Processo
 * is killed if still alive before the folder is removed.
 */
#include "apoio/linux/loja_ficticia.h"

#include <fstream>
#include <sstream>

#include "base/arquivos.h"

namespace teste {

namespace {
// A missing or unreadable file reads as empty text, so a failed start still yields a message and
// pedidos yields nothing.
std::string ler(const std::filesystem::path& p) { return varsolin::lerArquivo(p).value_or(""); }
}  // namespace

LojaFicticia::LojaFicticia(const std::vector<std::string>& modos, const std::filesystem::path& arquivos) {
  std::filesystem::path pasta = pasta_.caminho();
  std::vector<std::string> args = {
      "/usr/bin/python3", std::string(VARSOLIN_FONTES) + "/ferramentas/loja-ficticia/loja_ficticia.py",
      "--pasta",          (pasta / "autoridade").string(),
      "--arquivos",       arquivos.string(),
      "--registro",       (pasta / "registro.txt").string(),
      "--portas",         (pasta / "portas.txt").string(),
      "--erros",          (pasta / "erros.txt").string(),
      "--parar",          (pasta / "parar").string()};
  // Each mode becomes one "--servir" pair in order, so port i read later belongs to modos[i].
  for (const auto& m : modos) {
    args.push_back("--servir");
    args.push_back(m);
  }
  processo_ = std::make_unique<Processo>(args);
  auto arquivo = pasta / "portas.txt";
  // The wait also ends early when the script dies, which is why the file's existence is checked
  // again afterwards.
  if (!esperarAte([&] { return std::filesystem::exists(arquivo) || !processo_->vivo(); },
                  std::chrono::seconds(30)) ||
      !std::filesystem::exists(arquivo)) {
    erro_ = "a loja de atualizacoes ficticia nao iniciou: " + ler(pasta / "erros.txt");
    return;
  }
  std::istringstream in(ler(arquivo));
  // Reads whitespace-separated integers until the text ends or a non-number appears.
  for (int p; in >> p;) portas_.push_back(p);
  // The ports that were read are kept even when the count is wrong.
  if (portas_.size() != modos.size()) erro_ = "a loja de atualizacoes ficticia deu portas de menos";
}

LojaFicticia::~LojaFicticia() {
  std::filesystem::path pasta = pasta_.caminho();
  { std::ofstream(pasta / "parar") << "1"; }
  esperarAte([&] { return std::filesystem::exists(pasta / "parar.feito"); }, std::chrono::seconds(5));
}

std::string LojaFicticia::base(int i) const {
  // at() throws std::out_of_range for a mode with no port, for example after a start that failed.
  return "https://127.0.0.1:" + std::to_string(portas_.at(size_t(i))) + "/";
}

std::filesystem::path LojaFicticia::autoridade() const {
  return std::filesystem::path(pasta_.caminho()) / "autoridade" / "ca.pem";
}

std::vector<std::string> LojaFicticia::pedidos(int i) const {
  std::istringstream in(ler(std::filesystem::path(pasta_.caminho()) / "registro.txt"));
  std::vector<std::string> r;
  std::string caminho;
  // Each entry in the log is a "port path" pair, and reading stops at the first pair that does not
  // parse.
  for (int p; in >> p >> caminho;)
    if (p == portas_.at(size_t(i))) r.push_back(caminho);
  return r;
}

}  // namespace teste
