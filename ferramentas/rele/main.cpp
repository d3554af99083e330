// rele-ficticio: the relay stand-in as a program, until SIGINT or SIGTERM.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "plataforma/sistema.h"
#include "rele_ficticio.h"

using namespace varsolin;

namespace {

// Printed on stdout for -h or --ajuda, and on stderr after every error message.
constexpr const char* USO =
    "uso: rele-ficticio [opcoes]\n"
    "  --servidor0 ip:porta     primeiro servidor (padrao 127.0.0.1:59506)\n"
    "  --servidor1 ip:porta     segundo servidor (padrao 127.0.0.2:59506)\n"
    "  --codigos ARQUIVO        codigos de acesso conhecidos (JSON)\n"
    "  --dispositivo ID:TOKEN   dispositivo conhecido, token em 16 digitos hex\n"
    "  --encaminhar ip:porta    manda as cargas a um par WireGuard (sem isto: eco)\n"
    "  --flag0 V, --flag1 V     flag do IP do jogo nos pongs: nenhuma, 0, 1 ou 2\n"
    "  --silenciar N            o servidor N nao responde nada\n"
    "  --silenciar-origem ip    nada e respondido a este endereco\n"
    "  --atraso ip=ms           atraso extra das respostas a este endereco\n"
    "  --perda ip=p             probabilidade de perder respostas a este endereco\n"
    "  --ativacao MODO          normal, silencio, outro-tipo, erro:TEXTO ou token-ruim\n"
    "  --medida N               responde N ms a toda medida em vez de cronometrar\n";

// Every bad option ends the program here with status 2, which sets it apart from a normal run
// ending in 0.
[[noreturn]] void erro(std::string_view msg) {
  std::fprintf(stderr, "rele-ficticio: %.*s\n%s", int(msg.size()), msg.data(), USO);
  std::exit(2);
}

// Either returns a parsed ip:porta or ends the program, so callers always get a value.
Endereco endereco(std::string_view t) {
  auto e = lerEndereco(t);
  if (!e) erro("endereco invalido: " + std::string(t));
  return *e;
}

Ipv4 ip(std::string_view t) {
  auto i = lerIp(t);
  if (!i) erro("ip invalido: " + std::string(t));
  return *i;
}

// Maps "nenhuma" to -1, so pongs carry no flag byte; "0" to "2" become their digit.
int flag(std::string_view v) {
  if (v == "nenhuma") return -1;
  if (v == "0" || v == "1" || v == "2") return v[0] - '0';
  erro("flag invalida: " + std::string(v));
}

std::pair<Ipv4, std::string> parIgual(std::string_view t) {
  auto i = t.find('=');
  if (i == std::string_view::npos) erro("esperava ip=valor: " + std::string(t));
  return {ip(t.substr(0, i)), std::string(t.substr(i + 1))};
}

}  // namespace

int main(int argc, char** argv) {
  rele::Opcoes o;
  o.enderecos = {{{0x7F000001, protocolo::PORTA_RELE}, {0x7F000002, protocolo::PORTA_RELE}}};
  struct Ajuste {
    std::string chave, valor;
  };
  // Settings that need a running relay are kept in command-line order and applied after iniciar.
  // Servers, codes and forwarding go into Opcoes instead, because iniciar needs them to open
  // sockets and register codes.
  std::vector<Ajuste> ajustes;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "-h" || a == "--ajuda") {
      std::fputs(USO, stdout);
      return 0;
    }
    // Every option except help takes a value; this check comes before ++i so argv is never read
    // past argc.
    if (i + 1 >= argc) erro("falta o valor de " + a);
    std::string v = argv[++i];
    if (a == "--servidor0") {
      o.enderecos[0] = endereco(v);
    } else if (a == "--servidor1") {
      o.enderecos[1] = endereco(v);
    } else if (a == "--codigos") {
      auto c = rele::lerCodigos(v);
      if (!c) erro(c.error().texto);
      o.codigos = *c;
    } else if (a == "--encaminhar") {
      o.parWireGuard = endereco(v);
    } else if (a == "--dispositivo" || a == "--flag0" || a == "--flag1" || a == "--silenciar" ||
               a == "--silenciar-origem" || a == "--atraso" || a == "--perda" || a == "--ativacao" ||
               a == "--medida") {
      ajustes.push_back({a, v});
    } else {
      erro("opcao desconhecida: " + a);
    }
  }
  // Opens both sockets and starts the threads; any failure, such as a port already in use, exits
  // with status 2.
  auto r = rele::ReleFicticio::iniciar(o);
  if (!r) erro(r.error().texto);
  auto& rele = **r;
  for (auto& [a, v] : ajustes) {
    if (a == "--dispositivo") {
      auto p = v.find(':');
      // The token is the text after the first ':'. A missing ':' or a token that is not 16 hex
      // digits is rejected. For example, "42:" followed by 16 hex digits registers device 42.
      auto t = p == std::string::npos ? std::nullopt : rele::tokenDeHex(std::string_view(v).substr(p + 1));
      if (!t) erro("dispositivo invalido: " + v);
      rele.conhecer(std::uint32_t(std::strtoul(v.substr(0, p).c_str(), nullptr, 10)), *t);
    } else if (a == "--flag0" || a == "--flag1") {
      // The option's last character picks the server: "--flag1" sets server 1.
      rele.flag(a.back() - '0', flag(v));
    } else if (a == "--silenciar") {
      if (v != "0" && v != "1") erro("servidor invalido: " + v);
      rele.silenciar(v[0] - '0', true);
    } else if (a == "--silenciar-origem") {
      rele.silenciarOrigem(ip(v), true);
    } else if (a == "--atraso") {
      auto [i, ms] = parIgual(v);
      rele.atraso(i, std::chrono::milliseconds(std::atoi(ms.c_str())));
    } else if (a == "--perda") {
      auto [i, p] = parIgual(v);
      rele.perda(i, std::atof(p.c_str()));
    } else if (a == "--ativacao") {
      if (v == "normal")
        rele.modoAtivacao(rele::ModoAtivacao::normal);
      else if (v == "silencio")
        rele.modoAtivacao(rele::ModoAtivacao::silencio);
      else if (v == "outro-tipo")
        rele.modoAtivacao(rele::ModoAtivacao::outroTipo);
      else if (v == "token-ruim")
        rele.modoAtivacao(rele::ModoAtivacao::tokenMalformado);
      else if (v.starts_with("erro:"))
        rele.modoAtivacao(rele::ModoAtivacao::erro, v.substr(5));
      else
        erro("modo de ativacao invalido: " + v);
    } else if (a == "--medida") {
      // The number is truncated to 16 bits.
      rele.resultadoMedida(std::uint16_t(std::atoi(v.c_str())));
    }
  }
  // Prints the ports actually bound, which differ from the requested ones when port 0 was asked
  // for.
  std::printf("rele: servidores %s e %s\n", paraTexto(rele.endereco(0)).c_str(),
              paraTexto(rele.endereco(1)).c_str());
  std::fflush(stdout);
  // Blocks until an exit request; returning then destroys the relay, which stops and joins its
  // threads.
  esperarPedidoDeSaida();
  return 0;
}
