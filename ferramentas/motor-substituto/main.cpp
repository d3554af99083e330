// Engine stand-in, run the way the system runs the engine:
//   motor-substituto run -c CONFIG -D PASTA --disable-color
// It reads the document, creates the adapter of its "tun" inbound (name and address),
// brings it up, or listens where its "mixed" inbound says (the proxy test form), writes
// plain log lines and runs until SIGTERM or SIGINT.
//
// VARSOLIN_SUBSTITUTO picks one of the engine's ways of failing:
//   falha-tun      exits at once; its last line tells that the tun interface failed
//   silencioso     exits at once and writes nothing of its own
//   sem-adaptador  runs without ever creating the adapter
//   recusar        refuses the configuration and exits
//   teimoso        runs without the adapter, as sem-adaptador, and ignores SIGTERM
//   wireguard      wireguard-go carries the tunnel (Linux): the document's adapter, keys,
//                  peer, MTU and keepalive; the game's connections go into the
//                  adapter by the document's rule for the game (process path),
//                  and VARSOLIN_SUBSTITUTO_ROTAS lists further destinations (CIDR,
//                  comma-separated) routed into it
// Output written first, before anything else, for tests of the output reader:
//   VARSOLIN_SUBSTITUTO_LINHAS=N   the lines "linha 1" to "linha N"
//   VARSOLIN_SUBSTITUTO_LONGA=N    one line of N "x"
//   VARSOLIN_SUBSTITUTO_TEXTO=...  this text, unchanged
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "adaptador.h"
#include "wireguard.h"

namespace {

std::atomic<bool> parar{false};
extern "C" void aoSinal(int) { parar = true; }

const auto inicio = std::chrono::steady_clock::now();

void linha(const char* nivel, const std::string& texto) {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - inicio);
  std::printf("%s[%04lld] %s\n", nivel, static_cast<long long>(s.count()), texto.c_str());
  std::fflush(stdout);
}

int fatal(const std::string& texto) {
  linha("FATAL", texto);
  return 1;
}

std::string ambiente(const char* nome) {
  const char* v = std::getenv(nome);
  return v ? v : "";
}

struct Adaptador {
  std::string nome, endereco;
};

struct Proxy {
  std::string ip;
  int porta = 0;  // 0: no mixed inbound
};

// The tun inbound's name and first address (empty name when there is none) and the
// mixed inbound's listening address.
std::string lerDocumento(const std::string& caminho, Adaptador& tun, Proxy& proxy) {
  std::ifstream f(caminho, std::ios::binary);
  if (!f) return "open " + caminho + ": no such file or directory";
  std::stringstream ss;
  ss << f.rdbuf();
  try {
    auto j = nlohmann::json::parse(ss.str());
    for (const char* k : {"dns", "endpoints", "inbounds", "log", "outbounds", "route"})
      if (!j.contains(k)) return std::string("missing field: ") + k;
    for (auto& in : j.at("inbounds")) {
      if (in.at("type") == "mixed") {
        proxy.ip = in.at("listen").get<std::string>();
        proxy.porta = in.at("listen_port").get<int>();
      }
      if (in.at("type") != "tun") continue;
      tun.nome = in.at("interface_name").get<std::string>();
      tun.endereco = in.at("address").at(0).get<std::string>();
    }
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() != 6 || a[0] != "run" || a[1] != "-c" || a[3] != "-D" || a[5] != "--disable-color") {
    std::fprintf(stderr, "uso: motor-substituto run -c CONFIG -D PASTA --disable-color\n");
    return 2;
  }
  substituto::prepararSaida();
  const std::string modo = ambiente("VARSOLIN_SUBSTITUTO");
  int linhas = std::atoi(ambiente("VARSOLIN_SUBSTITUTO_LINHAS").c_str());
  for (int i = 1; i <= linhas; i++) std::printf("linha %d\n", i);
  if (int n = std::atoi(ambiente("VARSOLIN_SUBSTITUTO_LONGA").c_str()); n > 0)
    std::printf("%s\n", std::string(size_t(n), 'x').c_str());
  std::fputs(ambiente("VARSOLIN_SUBSTITUTO_TEXTO").c_str(), stdout);
  std::fflush(stdout);
  if (modo == "silencioso") return 1;
  if (modo == "wireguard")
    return substituto::rodarWireguard(a[2], ambiente("VARSOLIN_SUBSTITUTO_ROTAS"), linha);

  Adaptador tun;
  Proxy proxy;
  std::string erro = lerDocumento(a[2], tun, proxy);
  if (modo == "recusar") erro = "recusado a pedido (VARSOLIN_SUBSTITUTO=recusar)";
  if (!erro.empty()) return fatal("decode config at " + a[2] + ": " + erro);

  std::signal(SIGINT, aoSinal);
  std::signal(SIGTERM, modo == "teimoso" ? SIG_IGN : aoSinal);

  linha("INFO", "network: updated default interface");
  if (modo == "falha-tun") {
    return fatal("start service: start inbound/tun[tun]: configure tun interface: Access is denied.");
  }
  if (!tun.nome.empty() && modo != "sem-adaptador" && modo != "teimoso") {
    if (auto e = substituto::criarAdaptador(tun.nome, tun.endereco); !e.empty())
      return fatal("start service: start inbound/tun[tun]: configure tun interface: " + e);
    linha("INFO", "inbound/tun[tun]: started at " + tun.nome);
  }
  if (proxy.porta != 0) {
    if (auto e = substituto::escutarProxy(proxy.ip, proxy.porta); !e.empty())
      return fatal("start service: start inbound/mixed[teste]: " + e);
    linha("INFO",
          "inbound/mixed[teste]: tcp server started at " + proxy.ip + ":" + std::to_string(proxy.porta));
  }
  linha("INFO", "sing-box started");
  while (!parar) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  linha("INFO", "sing-box closed");
  return 0;
}
