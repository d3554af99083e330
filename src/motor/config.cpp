#include "motor/config.h"

#include "base/cripto.h"
#include "base/json.h"
#include "motor/motor.h"
#include "plataforma/jogo.h"

namespace varsolin {

Resultado<std::string> configMotor(const Conta& conta, std::uint16_t porta, bool proxy) {
  // Json keeps members in byte order, which is the order the document wants.
  const Json jogo = Json::array({std::string(PADRAO_CAMINHO_JOGO)});
  Json doc;
  doc["dns"] = {{"servers", Json::array({{{"server", "1.1.1.1"}, {"tag", "dns"}, {"type", "udp"}}})},
                {"strategy", "ipv4_only"}};
  doc["endpoints"] = Json::array({{
      {"address", Json::array({conta.Endereco})},
      {"inet4_bind_address", "127.0.0.1"},
      {"mtu", 1280},
      {"peers", Json::array({{
                    {"address", "127.0.0.1"},
                    {"allowed_ips", Json::array({"0.0.0.0/0"})},
                    {"persistent_keepalive_interval", 10},
                    {"port", porta},
                    {"public_key", conta.ChaveServidor},
                }})},
      {"private_key", cripto::base64(conta.chavePrivada)},
      {"tag", "jogo"},
      {"type", "wireguard"},
  }});
  doc["log"] = {{"level", "warn"}, {"timestamp", true}};
  doc["outbounds"] = Json::array({{{"tag", "direto"}, {"type", "direct"}}});
  if (proxy) {
    doc["inbounds"] =
        Json::array({{{"listen", "127.0.0.1"}, {"listen_port", 2080}, {"tag", "teste"}, {"type", "mixed"}}});
    // With final set to jogo and no rules, every connection reaching the mixed inbound ends in the
    // tunnel.
    doc["route"] = {{"auto_detect_interface", true}, {"final", "jogo"}};
  } else {
    doc["inbounds"] = Json::array({{
        {"address", Json::array({std::string(ENDERECO_ADAPTADOR) + "/30"})},
        {"auto_route", true},
        {"interface_name", std::string(NOME_ADAPTADOR)},
        {"stack", "gvisor"},
        {"strict_route", true},
        {"tag", "tun"},
        {"type", "tun"},
    }});
    // Unmatched traffic leaves directly; for the game's processes, ports 80 and 443 are sent
    // direct in a rule placed before the one that puts their other TCP into the tunnel, as
    // avaliarTibia also skips those ports; port 53 gets the hijack-dns action.
    doc["route"] = {
        {"auto_detect_interface", true},
        {"default_domain_resolver", "dns"},
        {"final", "direto"},
        {"rules",
         Json::array({
             {{"action", "sniff"},
              {"network", "tcp"},
              {"process_path_regex", jogo},
              {"sniffer", Json::array({"quic"})}},
             {{"outbound", "direto"}, {"port", Json::array({80, 443})}, {"process_path_regex", jogo}},
             {{"network", "tcp"}, {"outbound", "jogo"}, {"process_path_regex", jogo}},
             {{"action", "hijack-dns"}, {"port", Json::array({53})}},
         })},
    };
  }
  try {
    return jsonTexto(doc, true);
  } catch (const std::exception& e) {
    return falha(e.what());
  }
}

}  // namespace varsolin
