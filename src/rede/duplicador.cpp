/*
 * Carries the game engine's UDP traffic over every internet link at once. A loopback socket takes
 * the engine's datagrams, and the single upload task sends each one, with the relay header in
 * front, to the current relay through every link socket. A download task per link reads what comes
 * back, drops WireGuard transport messages already seen through another link, and returns the rest
 * to the engine's last known address. A ping task pings every relay over every link each interval
 * and switches the current relay by the pong rules. Links, relay health and the engine address sit
 * under mu. atual, trocas and versaoLinks are atomics that the upload task reads without the lock.
 */
#include "rede/duplicador.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "base/log.h"

namespace varsolin {

using protocolo::Classe;

int emMs(Relogio::duration d) {
  // Rounds to the nearest millisecond by adding half a millisecond before truncating: 12.6 ms
  // gives 13, 12.4 ms gives 12.
  return int(std::chrono::duration_cast<std::chrono::milliseconds>(d + 500us).count());
}

// ---- duplicate window ----

namespace {
// The mask only works when 4 * CAPACIDADE_VISTOS is a power of two. The table has four slots per
// window entry, so at most a quarter of it is ever filled.
constexpr std::size_t MASCARA = 4 * CAPACIDADE_VISTOS - 1;

// Mixes the 12 key bytes into a table index; memcpy reads them without alignment demands.
std::size_t espalhar(const std::array<std::uint8_t, protocolo::TAM_CHAVE>& k) {
  std::uint64_t a;
  std::uint32_t b;
  std::memcpy(&a, k.data(), 8);
  std::memcpy(&b, k.data() + 8, 4);
  std::uint64_t h = (a ^ (std::uint64_t(b) * 0x9E3779B97F4A7C15ull)) * 0xff51afd7ed558ccdull;
  h ^= h >> 32;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 29;
  return std::size_t(h) & MASCARA;
}
}  // namespace

janelaVistos::janelaVistos()
    : set(std::make_unique<std::array<std::uint16_t, TAM_TABELA>>()),
      fila(std::make_unique<std::array<Chave, CAPACIDADE_VISTOS>>()) {}

// Linear probing from the hash slot stops at an empty slot (0) or at the slot whose fila entry
// equals k. set stores the fila index plus one, so 0 means empty. The returned slot is either the
// match or the place to insert k. An empty slot always exists, because the table is never more
// than a quarter full.
std::size_t janelaVistos::achar(const Chave& k, bool& achou) const {
  for (std::size_t i = espalhar(k);; i = (i + 1) & MASCARA) {
    std::uint16_t v = (*set)[i];
    if (v == 0 || (*fila)[v - 1] == k) {
      achou = v != 0;
      return i;
    }
  }
}

// Backward-shift deletion keeps linear probing free of tombstones.
void janelaVistos::remover(std::size_t i) {
  for (std::size_t j = i;;) {
    j = (j + 1) & MASCARA;
    std::uint16_t v = (*set)[j];
    if (v == 0) break;
    std::size_t h = espalhar((*fila)[v - 1]);
    // An entry at j may fill the hole at i only if its home slot h does not lie cyclically after
    // i. For hole i=5, an entry at j=6 with home 5 gives 1 >= 1 and moves, and the hole becomes 6.
    // An entry at j=7 with home 7 gives 0 >= 2 and stays.
    if (((j - h) & MASCARA) >= ((j - i) & MASCARA)) {
      (*set)[i] = v;
      i = j;
    }
  }
  (*set)[i] = 0;
}

bool janelaVistos::novo(std::span<const std::uint8_t> chave) {
  Chave k{};
  // A shorter key is zero-padded and a longer one cut to 12 bytes.
  std::memcpy(k.data(), chave.data(), std::min(chave.size(), k.size()));
  std::lock_guard l(mu);
  bool achou;
  std::size_t i = achar(k, achou);
  if (achou) return false;
  // After the ring has wrapped, fila[pos] is the oldest key. It leaves the table first, and k's
  // slot is searched again because the backward shift may have moved entries into the slot found
  // before.
  if (cheia) {
    std::size_t velho = achar((*fila)[pos], achou);
    if (achou) remover(velho);
    i = achar(k, achou);
  }
  (*fila)[pos] = k;
  (*set)[i] = std::uint16_t(pos + 1);
  // Works as a FIFO window: a repeat is caught only while its key is among the last
  // CAPACIDADE_VISTOS new keys.
  if (++pos == CAPACIDADE_VISTOS) {
    pos = 0;
    cheia = true;
  }
  return true;
}

// ---- ping accounting and the rules ----

std::uint32_t Link::proximoPing(int servidor, bool atual, Instante agora) {
  std::lock_guard l(mu);
  auto& s = srv.at(std::size_t(servidor));
  // Before a new ping to the current relay, the previous one is recorded in the history. The entry
  // is its rtt in ms if the pong for exactly that seq came, otherwise -1. seq 0 means nothing was
  // sent yet.
  if (atual && s.seq != 0) {
    hist.push_back(s.seq == s.pongSeq ? emMs(s.rtt) : -1);
    if (hist.size() > TAM_HISTORICO) hist.erase(hist.begin());
  }
  s.seq++;
  // Send times live in a ring indexed by seq. The first ping gets seq 1, which keeps 0 free.
  s.enviadoEm[s.seq % ANEL_ENVIO] = agora;
  return s.seq;
}

bool Link::pong(int servidor, std::uint32_t a, Instante agora) {
  std::lock_guard l(mu);
  if (servidor < 0 || std::size_t(servidor) >= srv.size()) return false;
  auto& s = srv[std::size_t(servidor)];
  // No ping carries 0, so a pong with 0 answers nothing we sent.
  if (a == 0 || std::uint32_t(s.seq - a) >= ANEL_ENVIO) return false;
  s.ultimoPong = agora;
  // Only the pong for the latest ping sets rtt; an older one counts only as a sign of life.
  if (a == s.seq) {
    s.pongSeq = a;
    s.rtt = agora - s.enviadoEm[a % ANEL_ENVIO];
  }
  return true;
}

void anotarPong(saudeServidor& h, bool informa, bool comIP, Instante agora) {
  // vivoDesde restarts on the first pong and after any gap longer than JANELA_RESPOSTA, so
  // TEMPO_ASSENTAR measures unbroken responsiveness.
  if (h.ultimoPong == Instante{} || agora - h.ultimoPong > JANELA_RESPOSTA) h.vivoDesde = agora;
  h.ultimoPong = agora;
  h.informa = informa;
  h.comIP = comIP;
}

bool respondendo(Instante ultimoPong, Instante agora) {
  return ultimoPong != Instante{} && agora - ultimoPong < JANELA_RESPOSTA;
}

std::optional<Troca> decidirServidor(std::span<const saudeServidor> srv, int atual, Instante criado,
                                     Instante agora) {
  auto fresco = [&](const saudeServidor& h) {
    return h.ultimoPong != Instante{} && agora - h.ultimoPong < JANELA_FRESCA;
  };
  const auto& c = srv[std::size_t(atual)];
  // With no pong yet, ultimoPong is the zero instant and silence is counted from creation.
  bool silencioso = agora - std::max(c.ultimoPong, criado) >= SILENCIO_TROCA;
  bool semIP = fresco(c) && c.informa && !c.comIP;
  for (std::size_t i = 0; i < srv.size(); i++) {
    const auto& h = srv[i];
    if (int(i) == atual || !fresco(h) || agora - h.vivoDesde < TEMPO_ASSENTAR) continue;
    // Candidates are taken in index order. One that reports holding the game's IP wins when the
    // current relay reports not holding it or is silent. Any other candidate wins only when the
    // current relay is silent and has not reported lacking the IP.
    bool move = h.informa && h.comIP ? semIP || silencioso : silencioso && !semIP;
    if (move) return Troca{int(i), silencioso, h.comIP};
  }
  return std::nullopt;
}

resumoLink resumir(const infoLink& info, std::span<const pingServidor> srv, const std::vector<int>& hist,
                   Instante criado, int atual, Instante agora) {
  resumoLink r{info, "", -1, hist};
  int escolhido = -1;
  for (std::size_t i = 0; i < srv.size(); i++) {
    if (!respondendo(srv[i].ultimoPong, agora)) continue;
    // The current relay is chosen if it is responding; otherwise the lowest-index responding one.
    // Its rtt becomes the shown ping.
    if (int(i) == atual || escolhido < 0) escolhido = int(i);
    if (int(i) == atual) break;
  }
  if (escolhido >= 0) {
    r.status = "ativa";
    r.ping = emMs(srv[std::size_t(escolhido)].rtt);
  } else {
    // With no relay responding, the link shows "conectando" for TEMPO_ASSENTAR after its creation,
    // then "sem_resposta".
    r.status = agora - criado >= TEMPO_ASSENTAR ? "sem_resposta" : "conectando";
  }
  return r;
}

// ---- the duplicator ----

namespace {
constexpr Ipv4 LOOPBACK = 0x7F000001;
constexpr std::size_t TAM_BUFFER = protocolo::MAX_DATAGRAMA;

template <class F>
void iniciarTarefa(F&& f) {
  try {
    // The detached thread's captured shared_ptr keeps its objects alive until the task returns. A
    // failure to start the thread is only logged, and the duplicator runs without that task.
    std::thread(std::forward<F>(f)).detach();
  } catch (const std::exception& e) {
    logf("duplicador: tarefa: %s", e.what());
  }
}
}  // namespace

Duplicador::Duplicador(std::vector<Endereco> s, std::uint32_t i, const protocolo::Token& t, SocketUdp l)
    : servidores(std::move(s)),
      id(i),
      token(t),
      local(std::move(l)),
      criado(Relogio::now()),
      srv(servidores.size()) {}

Duplicador::~Duplicador() = default;

Resultado<std::shared_ptr<Duplicador>> novoDuplicador(std::vector<Endereco> servidores, std::uint32_t id,
                                                      const protocolo::Token& token) {
  // An empty list is refused because atual always indexes servidores.
  if (servidores.empty()) return falha("nenhum servidor de retransmissao");
  // Port 0 lets the OS choose; the socket listens on loopback only.
  auto local = SocketUdp::abrir(LOOPBACK, 0);
  if (!local) return falha(local.error());
  // The upload task wakes up now and then to see a change of server.
  if (auto e = local->limitarEspera(ESPERA_SUBIDA); !e) return falha(e.error());
  auto b = local->prepararRajadas(BUFFER_RAJADAS);
  logf("duplicador: buffers do socket local: recepcao %d, envio %d bytes (perdas contadas: %v)", b.recepcao,
       b.envio, b.contaPerdas);
  auto d = std::make_shared<Duplicador>(std::move(servidores), id, token, std::move(*local));
  // The tasks hold d, so dropping the last outside reference does not end them; fechar does, by
  // closing sockets and setting fim.
  iniciarTarefa([d] { d->subir(); });
  iniciarTarefa([d] { d->pingar(); });
  return d;
}

void Duplicador::atualizar(const std::vector<infoLink>& lista) {
  std::lock_guard l(mu);
  if (encerrado) return;
  for (const auto& info : lista) {
    auto it = links.find(info.luid);
    if (it != links.end()) {
      // A socket is tied to the interface index too: an adapter enabled again or a phone
      // plugged in again may keep its address under a new index.
      if (it->second->info.ip == info.ip && it->second->info.indice == info.indice) {
        it->second->info = info;
        continue;
      }
      // A changed link is replaced. Closing its socket ends its download task, its drop count
      // moves to perdasDeLinksIdos, and the version bump makes subir take a new snapshot.
      it->second->conn->fechar();
      perdasDeLinksIdos += it->second->conn->perdidos();
      links.erase(it);
      versaoLinks.fetch_add(1, std::memory_order_release);
    }
    // A socket that fails to open is only logged. Since the link is not in the map, the next
    // atualizar with it listed tries again.
    auto s = abrirSocket(info);
    if (!s) {
      logf("internet %s (%s): %v", info.nome, textoIp(info.ip), s.error());
      continue;
    }
    prepararLink(*s);
    auto link = std::make_shared<Link>(info, std::make_shared<SocketUdp>(std::move(*s)), Relogio::now(),
                                       servidores.size());
    links[info.luid] = link;
    versaoLinks.fetch_add(1, std::memory_order_release);
    // The download task gets its own reference to the link, so the link outlives its removal from
    // the map until the task ends.
    iniciarTarefa([d = shared_from_this(), link] { d->descer(link); });
  }
  // Removes every link whose luid is absent from the new list, in the same way as a changed link.
  for (auto it = links.begin(); it != links.end();) {
    bool listado = std::ranges::any_of(lista, [&](const infoLink& i) { return i.luid == it->first; });
    if (listado) {
      ++it;
    } else {
      it->second->conn->fechar();
      perdasDeLinksIdos += it->second->conn->perdidos();
      it = links.erase(it);
      versaoLinks.fetch_add(1, std::memory_order_release);
    }
  }
}

void Duplicador::prepararLink(SocketUdp& s) {
  auto b = s.prepararRajadas(BUFFER_RAJADAS);
  // Only the first link's buffer sizes are logged for each duplicator.
  if (bufferLinkAnotado) return;
  bufferLinkAnotado = true;
  logf("duplicador: buffers dos sockets das internets: recepcao %d, envio %d bytes (perdas contadas: %v)",
       b.recepcao, b.envio, b.contaPerdas);
}

Duplicador::Perdas Duplicador::perdas() const {
  // The local socket and the cut counter are read without mu; only the link map needs it.
  Perdas p{local.perdidos(), 0, cortados.load(std::memory_order_relaxed)};
  std::lock_guard l(mu);
  p.links = perdasDeLinksIdos;
  for (const auto& [luid, link] : links) p.links += link->conn->perdidos();
  return p;
}

// Refills the caller's vector so its capacity is reused, and returns it so it can be looped over
// directly.
std::vector<std::shared_ptr<SocketUdp>>& Duplicador::conns(
    std::vector<std::shared_ptr<SocketUdp>>& lista) const {
  lista.clear();
  std::lock_guard l(mu);
  for (const auto& [luid, link] : links) lista.push_back(link->conn);
  return lista;
}

// fim is set under muFim before the notify, so the ping task cannot miss it. Closing local ends
// subir's receive, and closing each link socket ends its download task.
void Duplicador::fechar() {
  {
    std::lock_guard l(muFim);
    fim = true;
  }
  fimSinal.notify_all();
  local.fechar();
  std::map<std::uint64_t, std::shared_ptr<Link>> velhos;
  {
    std::lock_guard l(mu);
    // encerrado turns any later atualizar into a no-op, so no new link or task appears after
    // closing.
    encerrado = true;
    for (auto& [luid, link] : links) link->conn->fechar();
    // The links are moved into velhos, which is destroyed at the end of the function, after mu is
    // released.
    velhos.swap(links);
    versaoLinks.fetch_add(1, std::memory_order_release);
  }
}

void Duplicador::subir() {
  // Each slot holds the prebuilt header; the engine's datagram lands right behind it,
  // and the same bytes go out on every link. Two sets of slots take turns, so the batch
  // sent last stays whole while the next one is read.
  std::vector<std::uint8_t> memoria(2 * MAX_LOTE * TAM_BUFFER);
  std::array<std::array<Datagrama, MAX_LOTE>, 2> rx, tx;
  for (std::size_t j = 0; j < 2; j++)
    for (std::size_t i = 0; i < MAX_LOTE; i++) {
      std::uint8_t* b = memoria.data() + (j * MAX_LOTE + i) * TAM_BUFFER;
      protocolo::escreverCabecalho(b, protocolo::Tipo::dados, id, token);
      // The engine's payload is received right after the 16-byte header, at most MAX_CARGA bytes,
      // so header and payload fit one TAM_BUFFER slot.
      rx[j][i].buffer = {b + protocolo::CABECALHO, protocolo::MAX_CARGA};
      tx[j][i].buffer = {b, TAM_BUFFER};
    }
  LoteRecepcao recepcao0(rx[0]), recepcao1(rx[1]);
  LoteRecepcao* recepcao[2] = {&recepcao0, &recepcao1};
  std::size_t vez = 0, anterior = 0;  // the set read next; entries of the other one, sent last
  std::uint32_t trocasVistas = trocas.load(std::memory_order_acquire);
  // The snapshot of the link sockets is taken again only when the links change, and the
  // engine's address is stored only when it changes: a batch of one datagram then costs
  // no lock at all. Only this task writes `motor`.
  std::vector<std::shared_ptr<SocketUdp>> snap;
  // Starting one below the current version forces a snapshot on the first wake-up.
  std::uint64_t versaoVista = versaoLinks.load(std::memory_order_acquire) - 1;
  std::optional<Endereco> motorNotado;
  for (;;) {
    auto r = local.receberLote(*recepcao[vez]);
    if (!r) {
      if (local.foiFechado()) return;
      continue;
    }
    // Checked on every wake-up, the quiet ones included, so a removed link's socket is
    // let go within the receive limit.
    if (auto v = versaoLinks.load(std::memory_order_acquire); v != versaoVista) {
      versaoVista = v;
      conns(snap);
    }
    std::size_t k = *r;
    // The old server never passed on what went to it after it fell silent, and the
    // engine may not send again for seconds (TCP backs off, WireGuard retries its
    // handshake after 5 s): the new server gets the last batch at once.
    std::uint32_t t = trocas.load(std::memory_order_acquire);
    // A resend happens only when a switch occurred since the last check and a previous batch
    // exists.
    bool reenviar = t != trocasVistas && anterior > 0;
    trocasVistas = t;
    if (k == 0 && !reenviar) continue;
    // The engine's address is taken from the last datagram of the batch.
    if (k > 0 && motorNotado != rx[vez][k - 1].origem) {
      motorNotado = rx[vez][k - 1].origem;
      std::lock_guard l(mu);
      motor = motorNotado;
    }
    // A datagram longer than a slot arrived cut: sending it would only make the relay
    // or the peer drop it, so it goes no further.
    std::size_t m = 0;
    for (std::size_t i = 0; i < k; i++) {
      const auto& d = rx[vez][i];
      if (d.cortado) {
        if (cortados.fetch_add(1, std::memory_order_relaxed) == 0)
          logf("duplicador: datagrama do motor maior que %d bytes descartado (os seguintes so contados)",
               int(protocolo::MAX_CARGA));
        continue;
      }
      // The send entry covers the slot from its header onward: a 100-byte payload goes out as 116
      // bytes.
      tx[vez][m].buffer = {d.buffer.data() - protocolo::CABECALHO, TAM_BUFFER};
      tx[vez][m++].tamanho = protocolo::CABECALHO + d.tamanho;
    }
    if (m == 0 && !reenviar) continue;
    Endereco destino = servidores[std::size_t(atual.load(std::memory_order_relaxed))];
    // The previous batch, in the other set of slots, goes out before the new one.
    if (reenviar) SocketUdp::enviarLoteEm(snap, std::span(tx[1 - vez]).first(anterior), destino);
    if (m > 0) SocketUdp::enviarLoteEm(snap, std::span(tx[vez]).first(m), destino);
    // The sets swap only when something new was sent, so anterior always refers to slots that have
    // not been reused.
    if (m > 0) {
      anterior = m;
      vez = 1 - vez;
    }
  }
}

void Duplicador::descer(std::shared_ptr<Link> link) {
  std::vector<std::uint8_t> memoria(MAX_LOTE * TAM_BUFFER);
  std::array<Datagrama, MAX_LOTE> lote, saida;
  for (std::size_t i = 0; i < MAX_LOTE; i++) lote[i].buffer = {memoria.data() + i * TAM_BUFFER, TAM_BUFFER};
  LoteRecepcao recepcao(lote);
  for (;;) {
    auto r = link->conn->receberLote(recepcao);
    if (!r) {
      if (link->conn->foiFechado()) return;
      // A receive error that is not a close pauses briefly so the loop does not spin.
      std::this_thread::sleep_for(10ms);
      continue;
    }
    tratarLote(*link, std::span(lote).first(*r), saida);
  }
}

void Duplicador::tratarLote(Link& link, std::span<Datagrama> lote, std::span<Datagrama> saida) {
  std::size_t m = 0;
  for (const auto& d : lote) {
    auto dados = std::span<const std::uint8_t>(d.buffer.data(), d.tamanho);
    auto c = protocolo::classificarDatagrama(dados, d.origem, servidores);
    switch (c.classe) {
      case Classe::wireguard:
        // A transport message whose bytes 4 to 15 were seen already, for example the same datagram
        // through another link, is dropped. Other WireGuard types always pass.
        if (protocolo::ehTransporte(dados) && !vistos.novo(dados.subspan(4, protocolo::TAM_CHAVE))) break;
        saida[m++] = d;
        break;
      case Classe::pong: {
        auto p = protocolo::lerPong(dados);
        auto agora = Relogio::now();
        // Relay health is updated only when the link accepted the pong's seq.
        if (link.pong(c.servidor, p.seq, agora)) pongServidor(c.servidor, p.informa, p.comIP, agora);
        break;
      }
      case Classe::respostaMedida: {
        auto rm = protocolo::lerRespostaMedida(dados);
        entregarMedida(rm.seq, rm.resultado);
        break;
      }
      case Classe::ignorar:
        break;
    }
  }
  if (m == 0) return;
  // Stores the time of the last delivery to the engine, in nanoseconds of the system clock.
  ultimoWG_.store(std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count(),
                  std::memory_order_relaxed);
  std::optional<Endereco> destino;
  {
    std::lock_guard l(mu);
    destino = motor;
  }
  // Until the engine has sent something, there is no address and the batch is dropped.
  if (destino) local.enviarLote(saida.first(m), *destino);
}

void Duplicador::pingar() {
  auto ping = protocolo::montarPing(id, token);
  auto proximo = Relogio::now() + INTERVALO_PING;
  std::vector<std::shared_ptr<Link>> snap;
  std::uint64_t perdasAnotadas = 0;
  Instante proximaNota{};
  for (;;) {
    {
      std::unique_lock l(muFim);
      // Returns as soon as fim is set; otherwise it wakes at proximo.
      if (fimSinal.wait_until(l, proximo, [&] { return fim; })) return;
    }
    auto agora = Relogio::now();
    // Like a ticker: a late wake-up skips the ticks it missed.
    while (proximo <= agora) proximo += INTERVALO_PING;
    // The switch is decided first, so the pings below mark the new current relay.
    escolherServidor(agora);
    int a = atual.load();
    {
      std::lock_guard l(mu);
      for (const auto& [luid, link] : links) snap.push_back(link);
    }
    for (const auto& link : snap)
      for (std::size_t s = 0; s < servidores.size(); s++) {
        // Every link pings every relay. The flag only makes the current relay's pings count in the
        // history.
        auto seq = link->proximoPing(int(s), int(s) == a, Relogio::now());
        protocolo::escreverU32(ping.data() + protocolo::POS_SEQ_PING, seq);
        (void)link->conn->enviar(ping, servidores[s]);
      }
    snap.clear();
    // Drops on our sockets reach the log, at most once a minute.
    if (auto p = perdas(); p.local + p.links + p.cortados != perdasAnotadas && agora >= proximaNota) {
      logf("duplicador: datagramas perdidos: socket local %d, internets %d, cortados %d", p.local, p.links,
           p.cortados);
      perdasAnotadas = p.local + p.links + p.cortados;
      proximaNota = agora + 60s;
    }
  }
}

void Duplicador::pongServidor(int servidor, bool informa, bool comIP, Instante agora) {
  std::lock_guard l(mu);
  if (servidor < 0 || std::size_t(servidor) >= srv.size()) return;
  anotarPong(srv[std::size_t(servidor)], informa, comIP, agora);
}

void Duplicador::escolherServidor(Instante agora) {
  std::lock_guard l(mu);
  if (links.empty()) return;
  int a = atual.load();
  auto t = decidirServidor(srv, a, criado, agora);
  if (!t) return;
  logf("jogo passou de %s para %s (sem resposta: %v, com o IP do jogo: %v)",
       paraTexto(servidores[std::size_t(a)]), paraTexto(servidores[std::size_t(t->para)]), t->semResposta,
       t->comIP);
  // atual is stored before trocas is raised with release, so subir sees the new server when it
  // notices the switch.
  atual.store(t->para);
  trocas.fetch_add(1, std::memory_order_release);
}

Duplicador::Servidores Duplicador::servidorAtual(Instante agora) const {
  std::lock_guard l(mu);
  Servidores r{atual.load(), {}};
  for (const auto& h : srv) r.respondendo.push_back(respondendo(h.ultimoPong, agora));
  return r;
}

std::vector<resumoLink> Duplicador::resumo(Instante agora) const {
  std::lock_guard l(mu);
  int a = atual.load();
  std::vector<resumoLink> r;
  for (const auto& [luid, link] : links) {
    std::lock_guard ll(link->mu);
    r.push_back(resumir(link->info, link->srv, link->hist, link->criado, a, agora));
  }
  return r;
}

Resultado<std::chrono::milliseconds> Duplicador::medirPeloServidor(Endereco jogo) {
  // Sequence numbers start at 1. The entry exists before the send, so a fast reply finds it.
  std::uint32_t n = seqMedida.fetch_add(1) + 1;
  {
    std::lock_guard l(muMedidas);
    medidas[n] = std::nullopt;
  }
  auto pedido = protocolo::montarMedida(id, token, jogo, n);
  Endereco destino = servidores[std::size_t(atual.load())];
  {
    std::vector<std::shared_ptr<SocketUdp>> snap;
    for (const auto& c : conns(snap)) (void)c->enviar(pedido, destino);
  }
  std::optional<std::uint16_t> v;
  {
    std::unique_lock l(muMedidas);
    // The wait ends when a value arrives, when the entry is missing, or after LIMITE_MEDIDA.
    medidaChegou.wait_for(l, LIMITE_MEDIDA, [&] {
      auto it = medidas.find(n);
      return it == medidas.end() || it->second.has_value();
    });
    if (auto it = medidas.find(n); it != medidas.end()) {
      v = it->second;
      medidas.erase(it);
    }
  }
  // No value means the wait timed out; 0xFFFF is the relay's own report of failure.
  if (!v) return falha("o servidor do Varsolin não respondeu ao teste (pode estar numa versão antiga)");
  if (*v == 0xFFFF) return falha("o servidor do Varsolin não conseguiu conectar no Tibia");
  return std::chrono::milliseconds(*v);
}

void Duplicador::entregarMedida(std::uint32_t seq, std::uint16_t resultado) {
  {
    std::lock_guard l(muMedidas);
    auto it = medidas.find(seq);
    // A reply for an unknown seq, such as one erased after its time-out, or a second reply for the
    // same seq is ignored.
    if (it == medidas.end() || it->second) return;
    it->second = resultado;
  }
  medidaChegou.notify_all();
}

}  // namespace varsolin
