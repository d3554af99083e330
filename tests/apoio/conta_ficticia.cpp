/*
 * Runs the fake account service for tests: a Python script from the source tree started as a child
 * process, given a JSON table of accounts and paths in a temporary folder, and talking back only
 * through files there. The constructor writes contas.json, starts the script and waits for
 * portas.txt, which should hold one port per served mode; on failure it leaves a text in erro_
 * instead of throwing. The destructor asks the script to stop by writing a "parar" file and waits
 * for "parar.feito". base and bases build HTTPS addresses per port, autoridade gives the CA file,
 * and pedidos counts requests logged for a port. On Windows the script runs under wine, so every
 * path is handed over in Unix form.
 */
#include "apoio/conta_ficticia.h"

#include <fstream>
#include <sstream>

#include "base/json.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace teste {

namespace {

std::string fonte(const char* relativo) { return std::string(VARSOLIN_FONTES) + "/" + relativo; }

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string ler(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

#ifdef _WIN32
// Under wine the stand-in is a Linux program started from here: it gets Linux paths.
using UnixDe = char*(__cdecl*)(const wchar_t*);
// Looks up the wine-only export in kernel32; it is null outside wine, which porQueSemContaFicticia
// reports.
UnixDe unixDe() {
  return reinterpret_cast<UnixDe>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
}
std::string paraOServico(const std::filesystem::path& p) {
  // The converted path is copied and its buffer freed on the process heap; when conversion fails
  // the Windows path is passed unchanged.
  char* u = unixDe()(std::filesystem::absolute(p).wstring().c_str());
  if (!u) return p.string();
  std::string r = u;
  HeapFree(GetProcessHeap(), 0, u);
  return r;
}
const char* PYTHON = "Z:\\usr\\bin\\python3";
#else
std::string paraOServico(const std::filesystem::path& p) { return p.string(); }
const char* PYTHON = "/usr/bin/python3";
#endif

}  // namespace

// Empty means the service can run here; otherwise the text is the reason to skip.
std::string porQueSemContaFicticia() {
#ifdef _WIN32
  if (!unixDe()) return "o servico ficticio e um programa do Linux: so roda sob o wine";
  if (!std::filesystem::exists(PYTHON)) return "o python3 do sistema nao e visivel pelo wine";
#endif
  return {};
}

ContaFicticia::ContaFicticia(const std::vector<std::string>& modos, const std::vector<ContaDoServico>& contas,
                             bool outroNome, const std::string& ip, const std::vector<std::string>& prefixo)
    : ip_(ip) {
  std::filesystem::path pasta = pasta_.caminho();
  varsolin::Json tabela = varsolin::Json::array();
  for (const auto& c : contas)
    tabela.push_back({{"codigo", c.codigo}, {"nome", c.nome}, {"email", c.email}, {"senha", c.senha}});
  {
    std::ofstream f(pasta / "contas.json", std::ios::binary);
    f << varsolin::jsonTexto(tabela, false);
  }
  std::vector<std::string> args = {PYTHON,       fonte("ferramentas/conta-ficticia/conta_ficticia.py"),
                                   "--pasta",    paraOServico(pasta / "autoridade"),
                                   "--contas",   paraOServico(pasta / "contas.json"),
                                   "--registro", paraOServico(pasta / "registro.txt"),
                                   "--portas",   paraOServico(pasta / "portas.txt"),
                                   "--parar",    paraOServico(pasta / "parar"),
                                   "--erros",    paraOServico(pasta / "erros.txt")};
  if (outroNome) args.push_back("--outro-nome");
  if (!ip.empty()) {
    args.push_back("--ip");
    args.push_back(ip);
  }
  // Inserted before the interpreter, so a wrapper command given by the caller launches the whole
  // line.
  args.insert(args.begin(), prefixo.begin(), prefixo.end());
  // One --servir per mode, so portas.txt should list ports in the order of modes and base(i) maps
  // to modos[i].
  for (const auto& m : modos) {
    args.push_back("--servir");
    args.push_back(m);
  }
  processo_ = std::make_unique<Processo>(args);
  auto arquivo = pasta / "portas.txt";
  // Under wine a Linux child has no process handle to watch: only its files tell.
  if (!esperarAte([&] { return std::filesystem::exists(arquivo) || (!sobWine() && !processo_->vivo()); },
                  std::chrono::seconds(30)) ||
      !std::filesystem::exists(arquivo)) {
    erro_ = "o servico de contas ficticio nao iniciou: " + ler(pasta / "erros.txt");
    return;
  }
  std::istringstream in(ler(arquivo));
  for (int p; in >> p;) portas_.push_back(p);
  if (portas_.size() != modos.size()) erro_ = "o servico de contas ficticio deu portas de menos";
}

ContaFicticia::~ContaFicticia() {
  std::filesystem::path pasta = pasta_.caminho();
  { std::ofstream(pasta / "parar") << "1"; }
  // Waits at most 5 seconds; if the confirmation never comes the destructor returns anyway.
  esperarAte([&] { return std::filesystem::exists(pasta / "parar.feito"); }, std::chrono::seconds(5));
}

std::string ContaFicticia::base(int i) const {
  // Wine's WinHTTP matches the host against the certificate's DNS names only, not its
  // IP addresses: under wine the server is reached by name.
  std::string host = !ip_.empty() ? ip_ : sobWine() ? "localhost" : "127.0.0.1";
  // at() throws for an index with no port, such as any index after a failed start.
  return "https://" + host + ":" + std::to_string(portas_.at(size_t(i)));
}

std::vector<std::string> ContaFicticia::bases() const {
  std::vector<std::string> r;
  for (size_t i = 0; i < portas_.size(); ++i) r.push_back(base(int(i)));
  return r;
}

std::filesystem::path ContaFicticia::autoridade() const {
  return std::filesystem::path(pasta_.caminho()) / "autoridade" / "ca.pem";
}

int ContaFicticia::pedidos(int i) const {
  std::istringstream in(ler(std::filesystem::path(pasta_.caminho()) / "registro.txt"));
  int n = 0;
  std::string caminho;
  // Each record is a port followed by a path; counting stops at the first record that does not
  // parse.
  for (int p; in >> p >> caminho;)
    if (p == portas_.at(size_t(i))) ++n;
  return n;
}

}  // namespace teste
