/*
 * configMotor turns an account, a WireGuard port and a proxy flag into the engine's JSON document,
 * and these tests hold that text to two full reference documents, byte for byte. The protection
 * reference carries @JOGO@ markers that comPadrao swaps for the platform's game path pattern in
 * JSON form, so one reference serves each platform. Every case is built twice to show that equal
 * input gives equal text. ValoresDaConta then parses the output and checks that edge-case account
 * values reach the WireGuard endpoint unchanged.
 */
#include "motor/config.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "plataforma/jogo.h"

using namespace varsolin;

namespace {

// Key bytes 0 to 31 give a fixed private key, so the references can hold its exact base64 text.
Conta contaExemplo() {
  Conta c;
  c.Endereco = "10.66.0.2/32";
  c.ChaveServidor = "c2Vydmlkb3Itd2lyZWd1YXJkLWNoYXZlLXB1YmxpY2E=";
  for (int i = 0; i < 32; i++) c.chavePrivada[i] = std::uint8_t(i);
  return c;
}

// The game path pattern as each platform writes it, and its JSON text.
std::string padraoJson() {
  // Each known value of PADRAO_CAMINHO_JOGO is paired with its JSON literal, in which every
  // backslash is doubled: the raw \\client becomes \\\\client.
  struct {
    std::string_view padrao, json;
  } conhecidos[] = {
      {"(?i)tibia.*/client$", R"("(?i)tibia.*/client$")"},
      {R"((?i)tibia.*\\client\.exe$)", R"("(?i)tibia.*\\\\client\\.exe$")"},
  };
  for (auto& c : conhecidos)
    if (c.padrao == PADRAO_CAMINHO_JOGO) return std::string(c.json);
  // An unknown pattern fails the test instead of guessing, and the empty text makes the document
  // comparison fail as well.
  ADD_FAILURE() << "unknown game path pattern " << PADRAO_CAMINHO_JOGO;
  return "";
}

std::string comPadrao(std::string doc) {
  // The search starts again from 0 after each swap, which ends only because neither JSON literal
  // contains the 6-character marker.
  for (size_t p; (p = doc.find("@JOGO@")) != std::string::npos;) doc.replace(p, 6, padraoJson());
  return doc;
}

// The comparison is on whole text, so the two-space indent and the alphabetical key order are part
// of what is checked. Game TCP goes to the WireGuard endpoint, the game's ports 80 and 443 go
// direct, port 53 is hijacked for DNS, and anything else falls to direto.
const char* PROTECAO = R"({
  "dns": {
    "servers": [
      {
        "server": "1.1.1.1",
        "tag": "dns",
        "type": "udp"
      }
    ],
    "strategy": "ipv4_only"
  },
  "endpoints": [
    {
      "address": [
        "10.66.0.2/32"
      ],
      "inet4_bind_address": "127.0.0.1",
      "mtu": 1280,
      "peers": [
        {
          "address": "127.0.0.1",
          "allowed_ips": [
            "0.0.0.0/0"
          ],
          "persistent_keepalive_interval": 10,
          "port": 40123,
          "public_key": "c2Vydmlkb3Itd2lyZWd1YXJkLWNoYXZlLXB1YmxpY2E="
        }
      ],
      "private_key": "AAUIAtANDqtOTPzRFC1OWrPPAwXKESOQNOeeKrhjHt1=",
      "tag": "jogo",
      "type": "wireguard"
    }
  ],
  "inbounds": [
    {
      "address": [
        "172.19.0.1/30"
      ],
      "auto_route": true,
      "interface_name": "Quendrix",
      "stack": "gvisor",
      "strict_route": true,
      "tag": "tun",
      "type": "tun"
    }
  ],
  "log": {
    "level": "warn",
    "timestamp": true
  },
  "outbounds": [
    {
      "tag": "direto",
      "type": "direct"
    }
  ],
  "route": {
    "auto_detect_interface": true,
    "default_domain_resolver": "dns",
    "final": "direto",
    "rules": [
      {
        "action": "sniff",
        "network": "tcp",
        "process_path_regex": [
          @JOGO@
        ],
        "sniffer": [
          "quic"
        ]
      },
      {
        "outbound": "direto",
        "port": [
          80,
          443
        ],
        "process_path_regex": [
          @JOGO@
        ]
      },
      {
        "network": "tcp",
        "outbound": "jogo",
        "process_path_regex": [
          @JOGO@
        ]
      },
      {
        "action": "hijack-dns",
        "port": [
          53
        ]
      }
    ]
  }
})";

const char* PROXY = R"({
  "dns": {
    "servers": [
      {
        "server": "1.1.1.1",
        "tag": "dns",
        "type": "udp"
      }
    ],
    "strategy": "ipv4_only"
  },
  "endpoints": [
    {
      "address": [
        "10.66.0.2/32"
      ],
      "inet4_bind_address": "127.0.0.1",
      "mtu": 1280,
      "peers": [
        {
          "address": "127.0.0.1",
          "allowed_ips": [
            "0.0.0.0/0"
          ],
          "persistent_keepalive_interval": 10,
          "port": 40123,
          "public_key": "c2Vydmlkb3Itd2lyZWd1YXJkLWNoYXZlLXB1YmxpY2E="
        }
      ],
      "private_key": "AAUIAtANDqtOTPzRFC1OWrPPAwXKESOQNOeeKrhjHt1=",
      "tag": "jogo",
      "type": "wireguard"
    }
  ],
  "inbounds": [
    {
      "listen": "127.0.0.1",
      "listen_port": 2080,
      "tag": "teste",
      "type": "mixed"
    }
  ],
  "log": {
    "level": "warn",
    "timestamp": true
  },
  "outbounds": [
    {
      "tag": "direto",
      "type": "direct"
    }
  ],
  "route": {
    "auto_detect_interface": true,
    "final": "jogo"
  }
})";

}  // namespace

TEST(ConfigMotor, DocumentosDeReferencia) {
  struct {
    const char* nome;
    bool proxy;
    std::string esperado;
  } casos[] = {{"protection", false, comPadrao(PROTECAO)}, {"proxy test", true, PROXY}};
  for (auto& c : casos) {
    auto a = configMotor(contaExemplo(), 40123, c.proxy);
    auto b = configMotor(contaExemplo(), 40123, c.proxy);
    ASSERT_TRUE(a && b) << c.nome;
    EXPECT_EQ(*a, c.esperado) << c.nome;
    // A second call giving other text would point to unordered or time-dependent output.
    EXPECT_EQ(*a, *b) << c.nome << ": two calls differ";
  }
}

// Extreme values: the top port, an all-ones key and empty address and server fields, each checked
// in both modes.
TEST(ConfigMotor, ValoresDaConta) {
  struct {
    const char* nome;
    std::uint8_t byteChave;
    std::uint16_t porta;
    std::string endereco, servidor;
    const char* chaveEsperada;
  } casos[] = {
      {"all-ones key, top port", 0xFF, 65535, "10.0.0.9/32", "abc",
       "//////////////////////////////////////////8="},
      {"zero key, empty fields", 0x00, 1, "", "", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="},
  };
  for (auto& c : casos) {
    Conta conta;
    conta.chavePrivada.fill(c.byteChave);
    conta.Endereco = c.endereco;
    conta.ChaveServidor = c.servidor;
    for (bool proxy : {false, true}) {
      auto doc = configMotor(conta, c.porta, proxy);
      ASSERT_TRUE(doc) << c.nome;
      auto j = lerJson(*doc);
      ASSERT_TRUE(j) << c.nome;
      auto& wg = (*j)["endpoints"][0];
      EXPECT_EQ(wg["private_key"], c.chaveEsperada) << c.nome;
      // The port must come out as a JSON integer, not as a string of digits.
      EXPECT_TRUE(wg["peers"][0]["port"].is_number_integer()) << c.nome;
      EXPECT_EQ(wg["peers"][0]["port"], c.porta) << c.nome;
      // The address is wrapped in a one-element array even when it is empty.
      EXPECT_EQ(wg["address"], Json::array({c.endereco})) << c.nome;
      EXPECT_EQ(wg["peers"][0]["public_key"], c.servidor) << c.nome;
    }
  }
}
