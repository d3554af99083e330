#include "rele_ficticio.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "base/arquivos.h"
#include "base/cripto.h"
#include "base/json.h"

namespace rele {

using namespace varsolin;
using protocolo::Tipo;

namespace {

// How many payload hashes repetido remembers; the oldest is forgotten first, so a copy arriving
// after 4096 newer distinct payloads passes again.
constexpr std::size_t MEMORIA_VISTOS = 4096;
// Distinct source addresses kept per device; a ninth new one evicts the oldest.
constexpr std::size_t MAX_ENDERECOS = 8;

// 64-bit FNV-1a over the payload; equal payloads always give equal hashes, which is all repetido
// relies on.
std::uint64_t fnv(std::span<const std::uint8_t> d) {
  std::uint64_t h = 1469598103934665603ull;
  for (auto b : d) h = (h ^ b) * 1099511628211ull;
  return h;
}

// Milliseconds a TCP connect to the game server takes; 0xFFFF when it fails.
std::uint16_t cronometrarConexao(Endereco jogo) {
  // Non-blocking, so the wait is bounded by poll's 3000 ms rather than the system's connect
  // timeout.
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) return 0xFFFF;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(jogo.ip);
  a.sin_port = htons(jogo.porta);
  auto inicio = std::chrono::steady_clock::now();
  std::uint16_t r = 0xFFFF;
  int c = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  // An immediate success skips the wait; otherwise writability alone does not prove success, so
  // SO_ERROR must also be zero.
  if (c != 0 && errno == EINPROGRESS) {
    pollfd p{s, POLLOUT, 0};
    int erro = 0;
    socklen_t n = sizeof erro;
    if (::poll(&p, 1, 3000) == 1 && ::getsockopt(s, SOL_SOCKET, SO_ERROR, &erro, &n) == 0 && erro == 0) c = 0;
  }
  if (c == 0) {
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - inicio);
    // Capped at 0xFFFE so that a slow success never reads as the failure value 0xFFFF.
    r = std::uint16_t(std::min<long long>(ms.count(), 0xFFFE));
  }
  ::close(s);
  return r;
}

}  // namespace

// Only exactly 8 bytes (16 hex digits) give a token; shorter, longer or non-hex text gives
// nullopt.
std::optional<Token> tokenDeHex(std::string_view hex) {
  auto b = cripto::deHex(hex);
  if (!b || b->size() != 8) return std::nullopt;
  Token t;
  std::copy(b->begin(), b->end(), t.begin());
  return t;
}

// codigo, id and token are required (at throws), while nome, endereco and chave_servidor default
// to empty. A single bad token fails the whole file and names its code, and JSON access errors
// come back prefixed with "codigos: ".
Resultado<std::vector<Codigo>> lerCodigos(const std::filesystem::path& arquivo) {
  auto texto = lerArquivo(arquivo);
  if (!texto) return falha(texto.error());
  auto j = lerJson(*texto);
  if (!j) return falha(j.error());
  std::vector<Codigo> r;
  try {
    for (const auto& c : j->at("codigos")) {
      Codigo k{c.at("codigo"), c.value("nome", ""),     c.at("id"),
               c.at("token"),  c.value("endereco", ""), c.value("chave_servidor", "")};
      if (!tokenDeHex(k.token)) return falha("token invalido para " + k.codigo);
      r.push_back(std::move(k));
    }
  } catch (const std::exception& e) {
    return falha(std::string("codigos: ") + e.what());
  }
  return r;
}

ReleFicticio::ReleFicticio(Opcoes o) : opcoes_(std::move(o)) {}

// Both sockets, and the peer socket if one is asked for, are opened before any thread starts, so
// the threads never see an empty socket slot. Codes with a nonzero id are registered as devices
// before the first datagram arrives.
Resultado<std::unique_ptr<ReleFicticio>> ReleFicticio::iniciar(Opcoes opcoes) {
  std::unique_ptr<ReleFicticio> r(new ReleFicticio(std::move(opcoes)));
  for (int i = 0; i < 2; i++) {
    auto s = SocketUdp::abrir(r->opcoes_.enderecos[i].ip, r->opcoes_.enderecos[i].porta);
    if (!s) return falha(envolver("rele: " + paraTexto(r->opcoes_.enderecos[i]), s.error()));
    // Stores the bound port, so a requested port 0 is reported as the one the system chose.
    r->enderecos_[i] = {r->opcoes_.enderecos[i].ip, s->porta()};
    // Room for the bursts of the load tests, as a real relay would have.
    (void)s->prepararRajadas(8 << 20);
    r->socks_[i] = std::make_shared<SocketUdp>(std::move(*s));
  }
  if (r->opcoes_.parWireGuard) {
    auto s = SocketUdp::abrir(0x7F000001, 0);
    if (!s) return falha(envolver("rele: par", s.error()));
    r->par_ = std::make_shared<SocketUdp>(std::move(*s));
  }
  for (const auto& c : r->opcoes_.codigos)
    if (c.id != 0) r->conhecer(c.id, *tokenDeHex(c.token));
  auto* p = r.get();
  // The threads capture a raw pointer; this holds because the destructor joins them before the
  // object goes away.
  for (int i = 0; i < 2; i++) p->tarefas_.emplace_back([p, i] { p->ouvir(i); });
  p->tarefas_.emplace_back([p] { p->agendar(); });
  if (p->par_) p->tarefas_.emplace_back([p] { p->ouvirPar(); });
  return r;
}

// parar_ is set under mu_ and then notified so that agendar wakes. Closing the sockets makes
// receber fail with foiFechado true, which ends ouvir and ouvirPar. Measurement threads are joined
// last, because only the receiving threads add them, and tratar checks parar_ under mu_ before
// adding one.
ReleFicticio::~ReleFicticio() {
  {
    std::lock_guard l(mu_);
    parar_ = true;
  }
  temPendente_.notify_all();
  for (auto& s : socks_)
    if (s) s->fechar();
  if (par_) par_->fechar();
  for (auto& t : tarefas_) t.join();
  // The receiving tasks are over: no measurement starts any more.
  for (auto& t : medicoes_) t.join();
}

// Creates the entry if it is absent; an existing device keeps its addresses and server and gets
// only the new token.
void ReleFicticio::conhecer(std::uint32_t id, const Token& token) {
  std::lock_guard l(mu_);
  dispositivos_[id].token = token;
}
void ReleFicticio::silenciar(int servidor, bool sim) {
  std::lock_guard l(mu_);
  silencio_[servidor] = sim;
}
void ReleFicticio::flag(int servidor, int valor) {
  std::lock_guard l(mu_);
  flag_[servidor] = valor;
}
void ReleFicticio::silenciarOrigem(Ipv4 ip, bool sim) {
  std::lock_guard l(mu_);
  silencioOrigem_[ip] = sim;
}
void ReleFicticio::atraso(Ipv4 ip, std::chrono::milliseconds a) {
  std::lock_guard l(mu_);
  atraso_[ip] = a;
}
void ReleFicticio::perda(Ipv4 ip, double p) {
  std::lock_guard l(mu_);
  perda_[ip] = p;
}
void ReleFicticio::modoAtivacao(ModoAtivacao m, std::string erro) {
  std::lock_guard l(mu_);
  modoAtivacao_ = m;
  erroAtivacao_ = std::move(erro);
}
void ReleFicticio::resultadoMedida(std::optional<std::uint16_t> fixo) {
  std::lock_guard l(mu_);
  medidaFixa_ = fixo;
}

// Read without the lock; types are counted in 16 slots by their low four bits.
std::uint64_t ReleFicticio::recebidos(int servidor, Tipo tipo) const {
  return contagem_[servidor][std::size_t(tipo) & 15].load();
}

// Receive errors other than a closed socket are skipped and the loop goes on.
void ReleFicticio::ouvir(int servidor) {
  std::vector<std::uint8_t> buf(protocolo::MAX_DATAGRAMA);
  for (;;) {
    Endereco origem;
    auto r = socks_[servidor]->receber(buf, origem);
    if (!r) {
      if (socks_[servidor]->foiFechado()) return;
      continue;
    }
    tratar(servidor, std::span(buf).first(*r), origem);
  }
}

// Silenced servers and sources get nothing, not even a count. Activation is handled before the
// header and token checks because the device is not known yet. Every other type needs a full
// header whose id at offset 4 and 8-byte token at offset 8 match a known device; anything else is
// dropped uncounted.
void ReleFicticio::tratar(int servidor, std::span<const std::uint8_t> d, Endereco origem) {
  if (d.size() < 4 || d[0] != protocolo::MAGICO[0] || d[1] != protocolo::MAGICO[1]) return;
  auto tipo = Tipo(d[2]);
  {
    std::lock_guard l(mu_);
    if (silencio_[servidor] || silencioOrigem_[origem.ip]) return;
  }
  if (tipo == Tipo::ativacao) {
    contagem_[servidor][4]++;
    responderAtivacao(servidor, d, origem);
    return;
  }
  if (d.size() < protocolo::CABECALHO) return;
  std::uint32_t id = protocolo::lerU32(d.data() + 4);
  {
    std::lock_guard l(mu_);
    auto it = dispositivos_.find(id);
    if (it == dispositivos_.end() ||
        !std::equal(it->second.token.begin(), it->second.token.end(), d.data() + 8))
      return;
    auto& e = it->second.enderecos;
    // A new source is appended; a source already in the list keeps its place.
    if (std::ranges::find(e, origem) == e.end()) {
      e.push_back(origem);
      if (e.size() > MAX_ENDERECOS) e.erase(e.begin());
    }
    // Only data moves the device's server and ultimoDispositivo_, so replies from the peer follow
    // the device that sent data last, through the server it used.
    if (tipo == Tipo::dados) {
      it->second.servidor = servidor;
      ultimoDispositivo_ = id;
    }
  }
  contagem_[servidor][std::size_t(tipo) & 15]++;
  switch (tipo) {
    case Tipo::ping: {
      // A pong is the ping's first 20 bytes with the type byte changed, plus one byte when the
      // server's flag is 0 to 2. A ping shorter than 20 bytes is counted but gets no answer.
      if (d.size() < 20) return;
      std::vector<std::uint8_t> pong(d.begin(), d.begin() + 20);
      pong[2] = std::uint8_t(Tipo::pong);
      int f;
      {
        std::lock_guard l(mu_);
        f = flag_[servidor];
      }
      if (f >= 0) pong.push_back(std::uint8_t(f));
      enviar(servidor, pong, origem);
      return;
    }
    case Tipo::dados: {
      auto carga = d.subspan(protocolo::CABECALHO);
      // Every link brings its own copy; the peer gets one.
      if (repetido(carga)) return;
      if (par_)
        (void)par_->enviar(carga, *opcoes_.parWireGuard);
      else
        enviarAoDispositivo(servidor, id, carga);
      return;
    }
    case Tipo::medida: {
      if (d.size() < protocolo::TAM_MEDIDA) return;
      // The game address is the IP at offset 16 and the port at offset 20. The reply copies the
      // request's bytes 22 to 25 into bytes 4 to 7 and puts the result big-endian in bytes 8 and
      // 9; for example, 250 ms gives 0x00 0xFA.
      Endereco jogo{protocolo::lerU32(d.data() + 16), protocolo::lerU16(d.data() + 20)};
      std::optional<std::uint16_t> fixo;
      {
        std::lock_guard l(mu_);
        fixo = medidaFixa_;
      }
      std::array<std::uint8_t, 10> resposta{protocolo::MAGICO[0], protocolo::MAGICO[1],
                                            std::uint8_t(Tipo::respostaMedida), 0};
      std::memcpy(resposta.data() + 4, d.data() + 22, 4);
      // The lambda holds its own copy of resposta, so a measurement thread can outlive this call.
      auto responder = [this, servidor, origem, resposta](std::uint16_t v) mutable {
        resposta[8] = std::uint8_t(v >> 8);
        resposta[9] = std::uint8_t(v);
        enviar(servidor, resposta, origem);
      };
      if (fixo) return responder(*fixo);
      // A connect may take seconds: the server keeps answering pings meanwhile.
      std::lock_guard l(mu_);
      if (!parar_)
        medicoes_.emplace_back([responder, jogo]() mutable { responder(cronometrarConexao(jogo)); });
      return;
    }
    default:
      return;
  }
}

// The JSON body follows the 4-byte header. In erro mode a found code still returns its fields but
// is not registered. In tokenMalformado mode the token is cut to 14 characters, and outroTipo
// sends type byte 3 instead of 5. A found code is registered before the reply goes out, so the
// device's first data is accepted; conhecer takes mu_ itself, which is why it is called outside
// the lock.
void ReleFicticio::responderAtivacao(int servidor, std::span<const std::uint8_t> d, Endereco origem) {
  auto pedido = lerJson(std::string_view(reinterpret_cast<const char*>(d.data()) + 4, d.size() - 4));
  if (!pedido || !pedido->is_object()) return;
  std::string codigo = pedido->value("codigo", "");
  ModoAtivacao modo;
  std::string erro;
  {
    std::lock_guard l(mu_);
    modo = modoAtivacao_;
    erro = erroAtivacao_;
  }
  if (modo == ModoAtivacao::silencio) return;
  JsonOrdenado r = JsonOrdenado::object();
  auto c = std::ranges::find(opcoes_.codigos, codigo, &Codigo::codigo);
  if (modo == ModoAtivacao::erro) r["erro"] = erro;
  if (c == opcoes_.codigos.end()) {
    if (modo != ModoAtivacao::erro) r["erro"] = "Código não encontrado.";
  } else {
    r["nome"] = c->nome;
    r["id"] = c->id;
    r["token"] = modo == ModoAtivacao::tokenMalformado ? c->token.substr(0, 14) : c->token;
    r["endereco"] = c->endereco;
    r["chave_servidor"] = c->chaveServidor;
    if (modo != ModoAtivacao::erro) conhecer(c->id, *tokenDeHex(c->token));
  }
  auto corpo = jsonTexto(r, false);
  std::vector<std::uint8_t> resposta = {protocolo::MAGICO[0], protocolo::MAGICO[1],
                                        std::uint8_t(modo == ModoAtivacao::outroTipo ? 3 : 5), 0};
  resposta.insert(resposta.end(), corpo.begin(), corpo.end());
  enviar(servidor, resposta, origem);
}

// insert fails for a hash already held; vistos_ keeps the arrival order used for eviction.
bool ReleFicticio::repetido(std::span<const std::uint8_t> carga) {
  std::uint64_t h = fnv(carga);
  std::lock_guard l(mu_);
  if (!conjuntoVistos_.insert(h).second) return true;
  vistos_.push_back(h);
  if (vistos_.size() > MEMORIA_VISTOS) {
    conjuntoVistos_.erase(vistos_.front());
    vistos_.pop_front();
  }
  return false;
}

// servidor -1, as ouvirPar passes it, means the server of the device's last data. Destinations are
// copied under the lock and sent outside it, because enviar takes mu_.
void ReleFicticio::enviarAoDispositivo(int servidor, std::uint32_t id, std::span<const std::uint8_t> d) {
  std::vector<Endereco> destinos;
  {
    std::lock_guard l(mu_);
    auto it = dispositivos_.find(id);
    if (it == dispositivos_.end()) return;
    destinos = it->second.enderecos;
    if (servidor < 0) servidor = it->second.servidor;
  }
  for (auto e : destinos) enviar(servidor, d, e);
}

// Silence also applies to sending, and loss is drawn before delay, once per datagram. Delayed
// datagrams are copied into fila_, a min-heap by due time through std::greater, and agendar is
// woken; undelayed ones are sent at once, outside the lock.
void ReleFicticio::enviar(int servidor, std::span<const std::uint8_t> d, Endereco destino) {
  std::chrono::milliseconds espera{0};
  {
    std::lock_guard l(mu_);
    if (silencio_[servidor] || silencioOrigem_[destino.ip]) return;
    if (auto p = perda_.find(destino.ip);
        p != perda_.end() && p->second > 0 && std::uniform_real_distribution<>(0, 1)(sorte_) < p->second)
      return;
    if (auto a = atraso_.find(destino.ip); a != atraso_.end()) espera = a->second;
    if (espera.count() > 0) {
      fila_.push_back({std::chrono::steady_clock::now() + espera, servidor, destino, {d.begin(), d.end()}});
      std::ranges::push_heap(fila_, std::greater<>{});
    }
  }
  if (espera.count() > 0)
    temPendente_.notify_all();
  else
    (void)socks_[servidor]->enviar(d, destino);
}

// Sleeps until the earliest due time or a new push, and re-checks after every wake. The lock is
// released while sending so that tratar and enviar are not held up.
void ReleFicticio::agendar() {
  std::unique_lock l(mu_);
  while (!parar_) {
    if (fila_.empty()) {
      temPendente_.wait(l);
      continue;
    }
    auto quando = fila_.front().quando;
    if (std::chrono::steady_clock::now() < quando) {
      temPendente_.wait_until(l, quando);
      continue;
    }
    std::ranges::pop_heap(fila_, std::greater<>{});
    Pendente p = std::move(fila_.back());
    fila_.pop_back();
    l.unlock();
    (void)socks_[p.servidor]->enviar(p.dados, p.destino);
    l.lock();
  }
}

void ReleFicticio::ouvirPar() {
  std::vector<std::uint8_t> buf(protocolo::MAX_DATAGRAMA);
  for (;;) {
    Endereco origem;
    auto r = par_->receber(buf, origem);
    if (!r) {
      if (par_->foiFechado()) return;
      continue;
    }
    // Datagrams from any address other than the configured peer are ignored.
    if (origem != *opcoes_.parWireGuard) continue;
    std::uint32_t id;
    {
      std::lock_guard l(mu_);
      id = ultimoDispositivo_;
    }
    enviarAoDispositivo(-1, id, std::span(buf).first(*r));
  }
}

}  // namespace rele
