// Game stand-ins for the end-to-end tests.
//   jogo-teste servidor IP PORTA            TCP echo service, one thread per connection
//   jogo-teste cliente IP PORTA SEGUNDOS [POR_SEGUNDO]
// The client keeps ONE connection open, sends sequence-numbered messages of 100-300
// bytes at a game-like rate, checks every echo in order and prints one JSON report.
// JOGO_TESTE_ESPERA=N: the client first stays N seconds on its login screen, running
// without a connection, as a player does before entering a character.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"

namespace {

using Relogio = std::chrono::steady_clock;

std::int64_t agoraNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Relogio::now().time_since_epoch()).count();
}

bool enderecoDe(const char* ip, const char* porta, sockaddr_in& sa) {
  std::memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_port = htons(std::uint16_t(std::atoi(porta)));
  return ::inet_pton(AF_INET, ip, &sa.sin_addr) == 1;
}

bool enviarTudo(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    ssize_t e = ::send(fd, p, n, MSG_NOSIGNAL);
    if (e <= 0) return false;
    p += e;
    n -= std::size_t(e);
  }
  return true;
}

int servidor(const char* ip, const char* porta) {
  sockaddr_in sa;
  if (!enderecoDe(ip, porta, sa)) return std::fprintf(stderr, "endereco invalido: %s\n", ip), 2;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int um = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &um, sizeof um);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 16) != 0) {
    std::perror("ouvir");
    return 1;
  }
  for (;;) {
    int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    std::thread([c] {
      int um = 1;
      ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &um, sizeof um);
      std::uint8_t b[4096];
      for (;;) {
        ssize_t n = ::recv(c, b, sizeof b, 0);
        if (n <= 0 || !enviarTudo(c, b, std::size_t(n))) break;
      }
      ::close(c);
    }).detach();
  }
}

// A message: sequence number (4 bytes), payload length (2 bytes), payload. Length and
// bytes follow from the sequence number, so the reader can check every echo whole.
constexpr std::size_t CABECALHO = 6;
std::size_t tamanhoCarga(std::uint32_t seq) { return 100 - CABECALHO + (seq * 37u) % 201u; }
std::uint8_t byteCarga(std::uint32_t seq, std::size_t i) { return std::uint8_t(seq * 7u + i); }

std::vector<std::uint8_t> mensagem(std::uint32_t seq) {
  std::size_t n = tamanhoCarga(seq);
  std::vector<std::uint8_t> m(CABECALHO + n);
  m[0] = std::uint8_t(seq >> 24), m[1] = std::uint8_t(seq >> 16), m[2] = std::uint8_t(seq >> 8),
  m[3] = std::uint8_t(seq);
  m[4] = std::uint8_t(n >> 8), m[5] = std::uint8_t(n);
  for (std::size_t i = 0; i < n; i++) m[CABECALHO + i] = byteCarga(seq, i);
  return m;
}

struct Pausa {
  std::int64_t inicioNs;  // steady clock of the echo before the pause
  std::int64_t ms;
};

// Pauses from this length up are listed, so the test can place them against its faults.
constexpr std::int64_t PAUSA_LISTADA_MS = 50;

int cliente(const char* ip, const char* porta, int segundos, int porSegundo) {
  sockaddr_in sa;
  if (!enderecoDe(ip, porta, sa)) return std::fprintf(stderr, "endereco invalido: %s\n", ip), 2;
  if (const char* espera = std::getenv("JOGO_TESTE_ESPERA"))
    std::this_thread::sleep_for(std::chrono::seconds(std::atoi(espera)));
  // The server may still be starting: try to connect for a while, but once connected
  // the one connection is all there is.
  int fd = -1;
  auto limite = Relogio::now() + std::chrono::seconds(15);
  for (;;) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // An attempt gives up after 2 s, so the next one takes the route anew (one that the
    // engine made for the game meanwhile, with its own source address).
    timeval dois{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &dois, sizeof dois);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) break;
    int e = errno;
    ::close(fd);
    if (Relogio::now() > limite) {
      std::printf("%s\n", varsolin::jsonTexto(
                              varsolin::Json{{"erro", std::string("conectar: ") + std::strerror(e)}}, false)
                              .c_str());
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  int um = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &um, sizeof um);
  std::fprintf(stderr, "jogo-teste: conectado a %s:%s\n", ip, porta);
  const std::int64_t inicio = agoraNs();

  std::atomic<std::uint32_t> enviadas{0};
  std::atomic<bool> parar{false}, acabouEnvio{false};
  std::string erroEnvio;  // written by the sender thread only, read after join
  std::thread remetente([&] {
    auto proxima = Relogio::now();
    auto fim = proxima + std::chrono::seconds(segundos);
    auto passo = std::chrono::nanoseconds(1'000'000'000 / porSegundo);
    for (std::uint32_t seq = 0; proxima < fim && !parar; seq++) {
      std::this_thread::sleep_until(proxima);
      auto m = mensagem(seq);
      if (!enviarTudo(fd, m.data(), m.size())) {
        erroEnvio = std::string("enviar: ") + std::strerror(errno);
        break;
      }
      enviadas = seq + 1;
      proxima += passo;
    }
    acabouEnvio = true;
  });

  // Reader: checks every echo in order and times the gaps between echoes.
  std::uint32_t ecoadas = 0, lacunas = 0, corrompidas = 0;
  std::int64_t ultimoEco = inicio, maiorPausa = 0;
  std::vector<Pausa> pausas;
  std::vector<std::uint8_t> acumulado;
  std::string erroLeitura;
  std::uint8_t b[8192];
  timeval espera{0, 200'000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &espera, sizeof espera);
  std::int64_t prazoDreno = 0;  // once sending is over: how long to wait for the last echoes
  for (;;) {
    if (acabouEnvio && prazoDreno == 0) prazoDreno = agoraNs() + 30'000'000'000;
    if (prazoDreno != 0 && (ecoadas >= enviadas || agoraNs() > prazoDreno)) break;
    ssize_t n = ::recv(fd, b, sizeof b, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      erroLeitura =
          n == 0 ? "conexao fechada pelo servidor" : std::string("receber: ") + std::strerror(errno);
      break;
    }
    if (n < 0) continue;
    acumulado.insert(acumulado.end(), b, b + n);
    std::size_t pos = 0;
    while (acumulado.size() - pos >= CABECALHO) {
      const std::uint8_t* p = acumulado.data() + pos;
      std::size_t tam = std::size_t(p[4]) << 8 | p[5];
      if (acumulado.size() - pos < CABECALHO + tam) break;
      std::uint32_t seq =
          std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
      if (seq != ecoadas) lacunas++;
      bool inteira = tam == tamanhoCarga(seq);
      for (std::size_t i = 0; inteira && i < tam; i++) inteira = p[CABECALHO + i] == byteCarga(seq, i);
      if (!inteira) corrompidas++;
      std::int64_t t = agoraNs();
      std::int64_t pausa = (t - ultimoEco) / 1'000'000;
      if (pausa > maiorPausa) maiorPausa = pausa;
      if (pausa >= PAUSA_LISTADA_MS) pausas.push_back({ultimoEco, pausa});
      ultimoEco = t;
      ecoadas = seq + 1;
      pos += CABECALHO + tam;
    }
    acumulado.erase(acumulado.begin(), acumulado.begin() + std::ptrdiff_t(pos));
  }
  parar = true;
  ::shutdown(fd, SHUT_RDWR);
  remetente.join();

  tcp_info info{};
  socklen_t tam = sizeof info;
  ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &tam);
  ::close(fd);

  varsolin::Json lista = varsolin::Json::array();
  for (auto& p : pausas) lista.push_back({{"inicioNs", p.inicioNs}, {"ms", p.ms}});
  std::string erro = !erroLeitura.empty() ? erroLeitura : erroEnvio;
  if (erro.empty() && ecoadas < enviadas) erro = "ecos faltando ao fim da espera";
  varsolin::Json r = {{"inicioNs", inicio},
                      {"fimNs", agoraNs()},
                      {"enviadas", enviadas.load()},
                      {"ecoadas", ecoadas},
                      {"lacunas", lacunas},
                      {"corrompidas", corrompidas},
                      {"maiorPausaMs", maiorPausa},
                      {"pausas", lista},
                      {"retransmissoes", info.tcpi_total_retrans},
                      {"conexoes", 1},
                      {"erro", erro}};
  std::printf("%s\n", varsolin::jsonTexto(r, false).c_str());
  return erro.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string modo = argc > 1 ? argv[1] : "";
  if (modo == "servidor" && argc == 4) return servidor(argv[2], argv[3]);
  if (modo == "cliente" && (argc == 5 || argc == 6)) {
    int segundos = std::atoi(argv[4]), porSegundo = argc == 6 ? std::atoi(argv[5]) : 50;
    if (segundos > 0 && porSegundo > 0 && porSegundo <= 1000)
      return cliente(argv[2], argv[3], segundos, porSegundo);
  }
  std::fprintf(stderr,
               "uso: jogo-teste servidor IP PORTA\n"
               "     jogo-teste cliente IP PORTA SEGUNDOS [MENSAGENS_POR_SEGUNDO]\n");
  return 2;
}
