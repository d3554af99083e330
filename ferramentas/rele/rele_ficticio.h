#pragma once
// A stand-in for the two relay servers: the relay side of the wire protocol on two
// addresses, with knobs to make it silent, slow, lossy or odd. Tests start it in
// process; the program rele-ficticio wraps it for people and scripts.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "base/endereco.h"
#include "base/erro.h"
#include "plataforma/socket.h"
#include "protocolo/rele.h"

namespace rele {

using varsolin::Endereco;
using varsolin::Ipv4;
using varsolin::Resultado;
using varsolin::protocolo::Token;

// One access code the stand-in knows; enrolling it makes the device known.
struct Codigo {
  std::string codigo, nome;
  std::uint32_t id = 0;
  std::string token;  // 16 hexadecimal digits
  std::string endereco, chaveServidor;
};
// A JSON array of {"codigo","nome","id","token","endereco","chave_servidor"}.
Resultado<std::vector<Codigo>> lerCodigos(const std::filesystem::path& arquivo);
std::optional<Token> tokenDeHex(std::string_view hex);

enum class ModoAtivacao { normal, silencio, outroTipo, erro, tokenMalformado };

struct Opcoes {
  std::array<Endereco, 2> enderecos{{{0x7F000001, 0}, {0x7F000001, 0}}};  // port 0: any
  std::optional<Endereco> parWireGuard;  // forward mode when set, echo mode otherwise
  std::vector<Codigo> codigos;
};

class ReleFicticio {
 public:
  static Resultado<std::unique_ptr<ReleFicticio>> iniciar(Opcoes opcoes);
  ~ReleFicticio();
  ReleFicticio(const ReleFicticio&) = delete;
  ReleFicticio& operator=(const ReleFicticio&) = delete;

  Endereco endereco(int servidor) const { return enderecos_[servidor]; }
  void conhecer(std::uint32_t id, const Token& token);

  // Knobs, safe to turn while running.
  void silenciar(int servidor, bool sim);
  void flag(int servidor, int valor);  // -1: 20-byte pongs; otherwise the flag byte
  void silenciarOrigem(Ipv4 ip, bool sim);
  void atraso(Ipv4 ip, std::chrono::milliseconds a);
  void perda(Ipv4 ip, double probabilidade);
  void modoAtivacao(ModoAtivacao m, std::string erro = "Código bloqueado.");
  void resultadoMedida(std::optional<std::uint16_t> fixo);  // instead of timing a connect

  // Datagrams of a message type taken in by a server (after the knobs).
  std::uint64_t recebidos(int servidor, varsolin::protocolo::Tipo tipo) const;

 private:
  explicit ReleFicticio(Opcoes o);
  void ouvir(int servidor);
  void ouvirPar();
  void agendar();
  void tratar(int servidor, std::span<const std::uint8_t> d, Endereco origem);
  void responderAtivacao(int servidor, std::span<const std::uint8_t> d, Endereco origem);
  void enviar(int servidor, std::span<const std::uint8_t> d, Endereco destino);
  void enviarAoDispositivo(int servidor, std::uint32_t id, std::span<const std::uint8_t> d);
  bool repetido(std::span<const std::uint8_t> carga);

  struct Dispositivo {
    Token token{};
    std::vector<Endereco> enderecos;  // where its datagrams came from, newest last
    int servidor = 0;                 // where its last data message arrived
  };
  struct Pendente {
    std::chrono::steady_clock::time_point quando;
    int servidor;
    Endereco destino;
    std::vector<std::uint8_t> dados;
    bool operator>(const Pendente& o) const { return quando > o.quando; }
  };

  Opcoes opcoes_;
  std::array<Endereco, 2> enderecos_;
  std::array<std::shared_ptr<varsolin::SocketUdp>, 2> socks_;
  std::shared_ptr<varsolin::SocketUdp> par_;  // towards the WireGuard peer, forward mode

  mutable std::mutex mu_;  // guards everything below
  std::map<std::uint32_t, Dispositivo> dispositivos_;
  std::uint32_t ultimoDispositivo_ = 0;
  std::array<bool, 2> silencio_{};
  std::array<int, 2> flag_{{-1, -1}};
  std::map<Ipv4, bool> silencioOrigem_;
  std::map<Ipv4, std::chrono::milliseconds> atraso_;
  std::map<Ipv4, double> perda_;
  ModoAtivacao modoAtivacao_ = ModoAtivacao::normal;
  std::string erroAtivacao_;
  std::optional<std::uint16_t> medidaFixa_;
  std::mt19937_64 sorte_{1};
  std::deque<std::uint64_t> vistos_;
  std::unordered_set<std::uint64_t> conjuntoVistos_;
  std::vector<Pendente> fila_;  // heap by time
  bool parar_ = false;
  std::condition_variable temPendente_;

  std::array<std::array<std::atomic<std::uint64_t>, 16>, 2> contagem_{};
  std::vector<std::thread> tarefas_;
  std::vector<std::thread> medicoes_;  // the game server's timings, under mu_
};

}  // namespace rele
