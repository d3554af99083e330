// The program's side of the window's process: starting it, and the Janela that speaks
// to it. Page calls run here, one at a time on the thread that runs the loop.
#include "plataforma/linux/janela_separada.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <span>
#include <vector>

#include "base/log.h"
#include "base/texto.h"
#include "plataforma/fixo.h"
#include "plataforma/janela.h"
#include "plataforma/linux/quadros.h"
#include "plataforma/sistema.h"

extern char** environ;

namespace varsolin {

// The window's program (gtk/principal.cpp), linked into the programs that start it.
std::span<const unsigned char> janelaEmbutida();

namespace linux_ {

namespace {

constexpr std::string_view PREFIXO = "Não consegui abrir a janela.";
// A call's arguments nest no deeper than this (the page's are flat); deeper ones are
// refused before they are decoded.
constexpr int PROFUNDIDADE_MAXIMA = 32;

// One window's process: the socket to it and the child itself, waited for on close.
struct Canal {
  int fd = -1;
  pid_t pid = -1;
  int pidfd = -1;

  Canal(int socket, pid_t p) : fd(socket), pid(p) {
    // A child that stops reading must not hold the program's thread for long.
    timeval prazo{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &prazo, sizeof prazo);
    if (pid > 0) pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
  }
  ~Canal() {
    ::close(fd);
    if (pid <= 0) return;
    // Told to leave (or seeing the socket's end) it goes at once; a stuck one is killed.
    pollfd p{pidfd, POLLIN, 0};
    if (pidfd < 0 || ::poll(&p, 1, 5000) != 1) {
      if (pidfd >= 0)
        ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
      else
        ::kill(pid, SIGKILL);
    }
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (pidfd >= 0) ::close(pidfd);
  }
  Canal(const Canal&) = delete;
  Canal& operator=(const Canal&) = delete;
};

std::mutex muCanal;
std::shared_ptr<Canal> canalAtual;  // guarded by muCanal
std::string erroSeparar;            // guarded by muCanal

std::shared_ptr<Canal> canal() {
  std::lock_guard l(muCanal);
  return canalAtual;
}

// SIGINT and SIGTERM end the loop like the close button, so shutdown still runs; a
// request that comes before the loop waits in the pipe.
int sinais[2] = {-1, -1};
extern "C" void aoSinalDaJanela(int) {
  int e = errno;
  char c = 1;
  [[maybe_unused]] auto n = ::write(sinais[1], &c, 1);
  errno = e;
}
void vigiarSinais() {
  if (sinais[0] < 0 && ::pipe2(sinais, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction sa {};
  sa.sa_handler = aoSinalDaJanela;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
}

// Nesting depth of a JSON text, counted outside strings.
bool rasoBastante(std::string_view s) {
  int nivel = 0;
  bool emTexto = false;
  for (std::size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (emTexto) {
      if (c == '\\')
        i++;
      else if (c == '"')
        emTexto = false;
    } else if (c == '"') {
      emTexto = true;
    } else if (c == '[' || c == '{') {
      if (++nivel > PROFUNDIDADE_MAXIMA) return false;
    } else if (c == ']' || c == '}') {
      nivel--;
    }
  }
  return true;
}

class JanelaRemota final : public Janela {
 public:
  explicit JanelaRemota(std::shared_ptr<Canal> c) : canal_(std::move(c)) {
    evento_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    vigiarSinais();
  }
  ~JanelaRemota() override {
    if (evento_ >= 0) ::close(evento_);
  }

  Resultado<> abrir(const OpcoesJanela& o) {
    if (evento_ < 0) return falha(std::string(PREFIXO) + " " + ultimoErroDoSistema().texto);
    JsonOrdenado j = {{"ferramentas", o.ferramentas},
                      {"dados", o.dados.string()},
                      {"focoNaPagina", o.focoNaPagina},
                      {"titulo", o.titulo},
                      {"largura", o.largura},
                      {"altura", o.altura},
                      {"icone", o.icone},
                      {"centralizada", o.centralizada},
                      {"enderecoRuntime", o.enderecoRuntime}};
    auto semResposta = std::string(PREFIXO) + " O processo da janela não respondeu.";
    if (!enviar('A', jsonTexto(j, false))) return falha(semResposta);
    auto q = esperar(60000);
    if (!q || q->tipo != 'a') return falha(semResposta);
    if (q->dados.empty()) return {};
    auto texto = utf8Valido(q->dados);
    return falha(texto.starts_with(PREFIXO) ? texto : std::string(PREFIXO) + " " + texto);
  }

  void tamanho(int largura, int altura, DicaTamanho dica) override {
    enviar('T', jsonTexto(
                    JsonOrdenado{
                        {"largura", largura}, {"altura", altura}, {"minimo", dica == DicaTamanho::minimo}},
                    false));
  }
  void vincular(const std::string& nome, FuncaoLigada f) override {
    ligacoes.vincular(nome, std::move(f));
    enviar('V', nome);
  }
  void definirHtml(const std::string& html) override { enviar('H', html); }

  void rodar() override {
    if (!canal_ || !enviar('R', "")) return;
    rodando_ = true;
    pollfd p[3] = {{canal_->fd, POLLIN, 0}, {evento_, POLLIN, 0}, {sinais[0], POLLIN, 0}};
    while (!fim_) {
      if (::poll(p, 3, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (p[2].revents & POLLIN) {
        char c[16];
        while (::read(sinais[0], c, sizeof c) > 0) {
        }
        break;
      }
      if (p[1].revents & POLLIN) {
        std::uint64_t n;
        [[maybe_unused]] auto r = ::read(evento_, &n, sizeof n);
        rodarFila();
      }
      if (p[0].revents && !atender()) break;
    }
    rodando_ = false;
    fim_ = false;
    enviar('X', "");
  }

  void despachar(std::function<void()> f) override {
    std::lock_guard l(mu_);
    if (destruida_) return;
    fila_.push_back(std::move(f));
    // One wake-up per batch: the loop takes the whole queue after reading the event.
    if (fila_.size() == 1) {
      std::uint64_t um = 1;
      [[maybe_unused]] auto r = ::write(evento_, &um, sizeof um);
    }
  }

  void terminar() override {
    if (rodando_) fim_ = true;
  }

  void destruir() override {
    if (!canal_) return;
    enviar('D', "");
    std::deque<std::function<void()>> restos;
    {
      std::lock_guard l(mu_);
      destruida_ = true;
      restos.swap(fila_);
    }
    {
      std::lock_guard l(muCanal);
      if (canalAtual == canal_) canalAtual.reset();
    }
    canal_.reset();  // the last owner waits for the child
  }

 protected:
  // Only vincular injects, and here it sends the name instead.
  void injetar(const std::string&) override {}

 private:
  bool enviar(char tipo, std::string_view dados) {
    if (!canal_ || !vivo_) return false;
    vivo_ = enviarQuadro(canal_->fd, tipo, dados);
    return vivo_;
  }

  // The next frame within prazoMs (not during the loop).
  std::optional<linux_::Quadro> esperar(int prazoMs) {
    for (;;) {
      if (auto q = entrada_.proximo()) return q;
      if (entrada_.invalido()) return std::nullopt;
      pollfd p{canal_->fd, POLLIN, 0};
      int n = ::poll(&p, 1, prazoMs);
      if (n < 0 && errno == EINTR) continue;
      if (n != 1 || entrada_.ler(canal_->fd) != Acumulador::Estado::aberto) return std::nullopt;
    }
  }

  void rodarFila() {
    std::deque<std::function<void()>> agora;
    {
      std::lock_guard l(mu_);
      agora.swap(fila_);
    }
    for (auto& f : agora) f();
  }

  // What the window's process sent; false ends the loop (closed, gone or misbehaving).
  bool atender() {
    auto estado = entrada_.ler(canal_->fd);
    while (auto q = entrada_.proximo()) {
      if (!tratar(*q)) return false;
      if (fim_) return true;
    }
    if (entrada_.invalido()) {
      logf("janela: quadro com tamanho invalido; fechando a janela");
      return false;
    }
    return estado == Acumulador::Estado::aberto;
  }

  bool tratar(const Quadro& q) {
    if (q.tipo == 'F') return false;
    if (q.tipo != 'C') {
      logf("janela: quadro inesperado (%d); fechando a janela", int(static_cast<unsigned char>(q.tipo)));
      return false;
    }
    std::optional<JsonOrdenado> c;
    if (rasoBastante(q.dados))
      if (auto m = lerJson<JsonOrdenado>(q.dados); m && m->is_object()) c = std::move(*m);
    auto nome = c ? c->find("nome") : JsonOrdenado::iterator{};
    auto args = c ? c->find("args") : JsonOrdenado::iterator{};
    if (!c || nome == c->end() || !nome->is_string() || args == c->end() || !args->is_array()) {
      logf("janela: chamada mal formada; fechando a janela");
      return false;
    }
    auto r = ligacoes.chamar(nome->get_ref<const std::string&>(), *args);
    JsonOrdenado resposta = {{"ok", r.has_value()}};
    if (r)
      resposta["valor"] = std::move(*r);
    else
      resposta["erro"] = utf8Valido(r.error().texto);
    return enviar('r', jsonTexto(resposta, false));
  }

  std::shared_ptr<Canal> canal_;
  Acumulador entrada_{LIMITE_DA_JANELA};
  int evento_ = -1;
  bool rodando_ = false, fim_ = false, vivo_ = true;
  std::mutex mu_;
  std::deque<std::function<void()>> fila_;  // guarded by mu_
  bool destruida_ = false;                  // guarded by mu_
};

}  // namespace

void adotarProcessoDaJanela(int socket, pid_t pid) {
  auto novo = std::make_shared<Canal>(socket, pid);
  std::shared_ptr<Canal> velho;
  std::lock_guard l(muCanal);
  velho.swap(canalAtual);
  canalAtual = std::move(novo);
  erroSeparar.clear();
}

pid_t pidDaJanela() {
  auto c = canal();
  return c ? c->pid : -1;
}

bool avisarNaJanela(std::string_view texto) {
  auto c = canal();
  if (!c) {
    separarJanela();
    c = canal();
  }
  if (!c || !enviarQuadro(c->fd, 'M', texto)) return false;
  // Until the player closes it; "-" when it could not be shown.
  while (auto q = lerQuadro(c->fd, LIMITE_DA_JANELA))
    if (q->tipo == 'm') return q->dados.empty();
  return false;
}

}  // namespace linux_

void guardarPedidosDeSaida() { linux_::vigiarSinais(); }

void aviso(std::string_view texto) {
  // GTK runs only in the window's process; without one, the terminal gets the text.
  if (!linux_::avisarNaJanela(texto)) std::fprintf(stderr, "%s\n", std::string(texto).c_str());
}

namespace {
// The page is drawn on the CPU (hardware acceleration is off), so GDK's GL and WebKit's
// DMA-BUF renderer would only be set up at start-up and never used: about a tenth of a
// second before the first paint on a software-rendered display. A player's own setting
// of either stays.
std::vector<char*> ambienteDaJanela() {
  static char gl[] = "GDK_GL=disable";
  static char dmabuf[] = "WEBKIT_DISABLE_DMABUF_RENDERER=1";
  std::vector<char*> v;
  for (char** e = environ; *e; e++) v.push_back(*e);
  if (!std::getenv("GDK_GL")) v.push_back(gl);
  if (!std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER")) v.push_back(dmabuf);
  v.push_back(nullptr);
  return v;
}
}  // namespace

void separarJanela() {
  using namespace linux_;
  {
    std::shared_ptr<Canal> velho;
    std::lock_guard l(muCanal);
    velho.swap(canalAtual);
  }
  auto falhou = [](std::string erro) {
    std::lock_guard l(muCanal);
    erroSeparar = std::move(erro);
  };
  // Its own small program rather than this one: this process never loads GTK or WebKit
  // (about a seventh of a second per process that does), and the window's process comes
  // up that much sooner. It runs from a sealed in-memory copy, so it is always the one
  // this program was built with.
  auto imagem = janelaEmbutida();
  auto selado =
      arquivoSelado("varsolin-janela", {reinterpret_cast<const char*>(imagem.data()), imagem.size()});
  if (!selado) return falhou(selado.error().texto);
  // Clear of the number the child's socket takes before the exec.
  int programa = ::fcntl(*selado, F_DUPFD_CLOEXEC, FD_DA_JANELA + 1);
  ::close(*selado);
  if (programa < 0) return falhou("fcntl: " + ultimoErroDoSistema().texto);
  int par[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, par) != 0) {
    ::close(programa);
    return falhou("socketpair: " + ultimoErroDoSistema().texto);
  }
  char palavra[] = "--processo-da-janela";
  char nome[] = "varsolin";
  char* argv[] = {nome, palavra, nullptr};
  auto ambiente = ambienteDaJanela();
  pid_t pai = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    // Only system calls between fork and exec. The forking thread is main's, which
    // ends only with the process.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != pai) ::_exit(127);
    // Every capability goes before the exec, and no-new-privileges keeps any from
    // coming back with it.
    soltarCapacidades();
    if (par[1] == FD_DA_JANELA)
      ::fcntl(FD_DA_JANELA, F_SETFD, 0);
    else
      ::dup2(par[1], FD_DA_JANELA);
    ::syscall(SYS_execveat, programa, "", argv, ambiente.data(), AT_EMPTY_PATH);
    ::_exit(127);
  }
  int e = errno;
  ::close(programa);
  ::close(par[1]);
  if (pid < 0) {
    ::close(par[0]);
    return falhou("fork: " + erroDoSistema(e).texto);
  }
  adotarProcessoDaJanela(par[0], pid);
}

Resultado<std::shared_ptr<Janela>> abrirJanela(const OpcoesJanela& o) {
  using namespace linux_;
  auto c = canal();
  if (!c) {
    separarJanela();
    c = canal();
  }
  if (!c) {
    std::lock_guard l(muCanal);
    return falha(std::string(PREFIXO) + " Não consegui criar o processo da janela (" + erroSeparar + ").");
  }
  auto j = std::make_shared<JanelaRemota>(c);
  if (auto r = j->abrir(o); !r) return falha(r.error());
  return j;
}

}  // namespace varsolin
