#include "apoio/lado_do_rele.h"

#include <fstream>

#include "base/json.h"

namespace teste {

using varsolin::falha;
using varsolin::Resultado;
namespace cripto = varsolin::cripto;

namespace {
// Name of the tun interface; the firewall rule and the route check both refer to it.
constexpr const char* INTERFACE = "rele";
}

Resultado<std::unique_ptr<LadoDoRele>> LadoDoRele::criar(Bancada& bancada, const PontasDoTunel& pontas,
                                                         const std::string& motor, const std::string& jogo) {
  std::unique_ptr<LadoDoRele> l(new LadoDoRele());
  const std::string& ns = bancada.internet();
  std::string ipJogo = varsolin::textoIp(LadoDoRele::jogo.ip);
  // The relay-side peer in the engine document's shape: it listens instead of dialling
  // and learns the PC's address from the first datagram.
  varsolin::Json par = {{"allowed_ips", {pontas.enderecoDoPc}},
                        {"public_key", cripto::base64(pontas.publicaDoPc)}};
  varsolin::Json doc = {
      {"dns", varsolin::Json::object()},
      {"endpoints",
       {{{"address", {ipJogo + "/32"}},
         {"listen_port", parWireGuard.porta},
         {"mtu", 1280},
         {"peers", {par}},
         {"private_key", cripto::base64(pontas.privadaDoRele)},
         {"tag", "rele"},
         {"type", "wireguard"}}}},
      {"inbounds",
       {{{"address", {"10.77.0.2/32"}}, {"interface_name", INTERFACE}, {"tag", "tun"}, {"type", "tun"}}}},
      {"log", varsolin::Json::object()},
      {"outbounds", varsolin::Json::array()},
      {"route", varsolin::Json::object()}};
  // The configuration file and the engine's working folder both live in the object's temporary
  // folder.
  std::string config = l->pasta_.caminho() + "/rele.json";
  std::ofstream(config) << varsolin::jsonTexto(doc, true);

  // Only what comes out of the tunnel, or from the relay's own host (its measurement of
  // the way to the game), reaches the game server.
  std::string regras =
      "table inet ladodorele {\n  chain entrada { type filter hook prerouting priority -20; policy accept;\n"
      "    ip daddr " +
      ipJogo + " iifname != { \"" + INTERFACE + "\", \"lo\" } drop\n  }\n}\n";
  // Packets for the game address that arrive on any interface other than rele or lo are dropped,
  // at prerouting priority -20, before the bench's own chains.
  std::string arquivo = l->pasta_.caminho() + "/rele.nft";
  std::ofstream(arquivo) << regras;
  // Run through the bench's command line, so the table is loaded in the internet namespace.
  if (auto s = rodar(bancada.comando(ns, {"nft", "-f", arquivo})); s.status != 0)
    return falha("nft: " + s.erros);

  l->wireguard_ = std::make_unique<Processo>(
      bancada.comando(ns, {motor, "run", "-c", config, "-D", l->pasta_.caminho(), "--disable-color"}),
      std::map<std::string, std::string>{{"VARSOLIN_SUBSTITUTO", "wireguard"},
                                         {"VARSOLIN_SUBSTITUTO_ROTAS", pontas.enderecoDoPc}});
  // Ready once the route to the PC's address exists on rele; a process that exits also ends the
  // wait, and the vivo check after tells the two cases apart.
  bool pronto = esperarAte([&] {
    return !l->wireguard_->vivo() ||
           !rodar({"ip", "-n", ns, "route", "show", pontas.enderecoDoPc, "dev", INTERFACE}).saida.empty();
  });
  if (!pronto || !l->wireguard_->vivo()) return falha("o WireGuard do rele nao subiu");

  l->servidor_ = std::make_unique<Processo>(bancada.comando(ns, {jogo, "servidor", ipJogo, "7171"}));
  // ss lists listening TCP sockets bound to ipJogo:7171; any output means the server accepts
  // connections.
  pronto = esperarAte([&] {
    return !l->servidor_->vivo() ||
           !rodar(bancada.comando(ns, {"ss", "-Hltn", "src", ipJogo + ":7171"})).saida.empty();
  });
  if (!pronto || !l->servidor_->vivo()) return falha("o servidor do jogo nao subiu");
  return l;
}

// Stops in the reverse order of starting: the game server, then the WireGuard peer it sits behind.
LadoDoRele::~LadoDoRele() {
  if (servidor_) servidor_->terminar();
  if (wireguard_) wireguard_->terminar();
}

}  // namespace teste
