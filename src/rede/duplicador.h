#pragma once
// The duplicator: every WireGuard datagram of the engine goes to the current relay
// server over every link at once; the first copy of each answer goes back to the
// engine. Every link pings both servers once a second, which drives link status and
// the choice of server. Measurements through the relay share the same sockets.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/endereco.h"
#include "base/erro.h"
#include "plataforma/socket.h"
#include "protocolo/rele.h"
#include "rede/links.h"

namespace varsolin {

using Relogio = std::chrono::steady_clock;
using Instante = Relogio::time_point;  // Instante{} is "never"
using namespace std::chrono_literals;

inline constexpr auto INTERVALO_PING = 1s;
inline constexpr std::size_t ANEL_ENVIO = 64;
inline constexpr std::size_t TAM_HISTORICO = 60;
inline constexpr auto JANELA_RESPOSTA = 2500ms;
inline constexpr auto JANELA_FRESCA = 1500ms;
inline constexpr auto TEMPO_ASSENTAR = 3s;
inline constexpr auto SILENCIO_TROCA = 4s;
inline constexpr std::size_t CAPACIDADE_VISTOS = 4096;
inline constexpr auto LIMITE_MEDIDA = 10s;
// How long the upload task waits for the engine before it looks for a change of server.
inline constexpr auto ESPERA_SUBIDA = 100ms;
// Receive and send buffers asked for on every socket: the engine and the relay write in
// bursts while the upload task sends each batch on every link in turn.
inline constexpr int BUFFER_RAJADAS = 7 << 20;

// Rounded to whole milliseconds: half a millisecond up.
int emMs(Relogio::duration d);

// The 4096 most recent distinct transport-message keys. Fixed memory: an
// open-addressing table of ring positions plus the ring itself.
class janelaVistos {
 public:
  janelaVistos();
  // True (and the key is added) when the key was not in the window. Keys shorter
  // than 12 bytes are padded with zeros.
  bool novo(std::span<const std::uint8_t> chave);

 private:
  using Chave = std::array<std::uint8_t, protocolo::TAM_CHAVE>;
  static constexpr std::size_t TAM_TABELA = 4 * CAPACIDADE_VISTOS;  // load at most 1/4
  std::size_t achar(const Chave& k, bool& achou) const;
  void remover(std::size_t i);

  std::mutex mu;  // guards everything below
  // Slot values are ring positions plus one; 0 is empty.
  std::unique_ptr<std::array<std::uint16_t, TAM_TABELA>> set;
  std::unique_ptr<std::array<Chave, CAPACIDADE_VISTOS>> fila;
  std::size_t pos = 0;
  bool cheia = false;
};

struct pingServidor {
  std::uint32_t seq = 0;
  std::array<Instante, ANEL_ENVIO> enviadoEm{};
  std::uint32_t pongSeq = 0;
  Instante ultimoPong{};
  Relogio::duration rtt{};
};

struct saudeServidor {
  Instante ultimoPong{};
  Instante vivoDesde{};
  bool informa = false;
  bool comIP = false;
};

struct resumoLink {
  infoLink info;
  std::string status;  // "ativa", "conectando" or "sem_resposta"
  int ping = -1;
  std::vector<int> hist;
};

struct Link {
  Link(infoLink i, std::shared_ptr<SocketUdp> c, Instante quando, std::size_t servidores)
      : info(std::move(i)), conn(std::move(c)), criado(quando), srv(servidores) {}

  infoLink info;  // written only under the duplicator's mu
  std::shared_ptr<SocketUdp> conn;
  const Instante criado;
  std::mutex mu;  // guards srv and hist
  std::vector<pingServidor> srv;
  std::vector<int> hist;

  // Sequence number for the next ping to a server; for the current server, the
  // previous ping's outcome goes into the history.
  std::uint32_t proximoPing(int servidor, bool atual, Instante agora);
  // Whether a pong carrying seq is accepted (it answers one of the 64 latest pings).
  bool pong(int servidor, std::uint32_t seq, Instante agora);
};

// Pure rules over plain data, shared by the duplicator and its tests.
void anotarPong(saudeServidor& h, bool informa, bool comIP, Instante agora);
struct Troca {
  int para = 0;
  bool semResposta = false;  // the current server was silent for 4 s
  bool comIP = false;        // the candidate's last report
};
std::optional<Troca> decidirServidor(std::span<const saudeServidor> srv, int atual, Instante criado,
                                     Instante agora);
bool respondendo(Instante ultimoPong, Instante agora);
resumoLink resumir(const infoLink& info, std::span<const pingServidor> srv, const std::vector<int>& hist,
                   Instante criado, int atual, Instante agora);

class Duplicador : public std::enable_shared_from_this<Duplicador> {
 public:
  // Use novoDuplicador.
  Duplicador(std::vector<Endereco> servidores, std::uint32_t id, const protocolo::Token& token,
             SocketUdp local);
  ~Duplicador();
  Duplicador(const Duplicador&) = delete;
  Duplicador& operator=(const Duplicador&) = delete;

  void atualizar(const std::vector<infoLink>& lista);
  std::uint16_t porta() const { return local.porta(); }
  // The link sockets, put into the given list's storage.
  std::vector<std::shared_ptr<SocketUdp>>& conns(std::vector<std::shared_ptr<SocketUdp>>& lista) const;
  void fechar();
  // Nanoseconds since the Unix epoch of the last answer that passed the window; 0 before.
  std::int64_t ultimoWG() const { return ultimoWG_.load(std::memory_order_relaxed); }

  void pongServidor(int servidor, bool informa, bool comIP, Instante agora = Relogio::now());
  void escolherServidor(Instante agora = Relogio::now());
  struct Servidores {
    int atual = 0;
    std::vector<bool> respondendo;
  };
  Servidores servidorAtual(Instante agora = Relogio::now()) const;
  std::vector<resumoLink> resumo(Instante agora = Relogio::now()) const;

  // Asks the current relay server to time a TCP connection to the game server.
  Resultado<std::chrono::milliseconds> medirPeloServidor(Endereco jogo);
  // A measurement reply from the download path: the first value per sequence wins.
  void entregarMedida(std::uint32_t seq, std::uint16_t resultado);

  const std::vector<Endereco>& listaServidores() const { return servidores; }

  // Datagrams lost on our sockets: dropped by the system for lack of room (local
  // socket; link sockets, those already closed included) and datagrams from the engine
  // longer than a slot, which are dropped rather than sent cut.
  struct Perdas {
    std::uint64_t local = 0;
    std::uint64_t links = 0;
    std::uint64_t cortados = 0;
  };
  Perdas perdas() const;

 private:
  friend Resultado<std::shared_ptr<Duplicador>> novoDuplicador(std::vector<Endereco>, std::uint32_t,
                                                               const protocolo::Token&);
  void subir();
  void descer(std::shared_ptr<Link> link);
  void pingar();
  void tratarLote(Link& link, std::span<Datagrama> lote, std::span<Datagrama> saida);
  // Sizes a link socket's buffers; the first link's result is logged.
  void prepararLink(SocketUdp& s);

  const std::vector<Endereco> servidores;
  const std::uint32_t id;
  const protocolo::Token token;
  SocketUdp local;  // released with the duplicator, once no task holds it
  const Instante criado;
  std::atomic<std::int32_t> atual{0};
  // Bumped after each change of server: the upload task then resends its last batch.
  std::atomic<std::uint32_t> trocas{0};
  mutable std::mutex mu;  // guards motor, links, srv, encerrado, perdasDeLinksIdos, bufferLinkAnotado
  // Bumped under mu whenever a link socket joins or leaves `links`: the upload task then
  // takes a new snapshot.
  std::atomic<std::uint64_t> versaoLinks{0};
  std::optional<Endereco> motor;
  std::map<std::uint64_t, std::shared_ptr<Link>> links;
  std::vector<saudeServidor> srv;
  bool encerrado = false;
  std::uint64_t perdasDeLinksIdos = 0;  // drops counted on link sockets since closed
  bool bufferLinkAnotado = false;
  janelaVistos vistos;
  std::mutex muMedidas;  // guards medidas
  std::condition_variable medidaChegou;
  std::unordered_map<std::uint32_t, std::optional<std::uint16_t>> medidas;
  std::atomic<std::uint32_t> seqMedida{0};
  std::mutex muFim;  // guards fim
  std::condition_variable fimSinal;
  bool fim = false;
  std::atomic<std::int64_t> ultimoWG_{0};
  std::atomic<std::uint64_t> cortados{0};
};

// Opens the local socket and starts the upload and ping tasks.
Resultado<std::shared_ptr<Duplicador>> novoDuplicador(std::vector<Endereco> servidores, std::uint32_t id,
                                                      const protocolo::Token& token);

}  // namespace varsolin
