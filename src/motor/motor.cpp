#include "motor/motor.h"

#include <zlib.h>

#include <future>
#include <thread>

#include "base/log.h"
#include "plataforma/adaptador.h"

namespace varsolin {

namespace {

Resultado<std::string> descompactarGzip(std::span<const unsigned char> gz) {
  z_stream z{};
  // 16 + MAX_WBITS: a gzip wrapper (RFC 1952), not zlib's own.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return falha("gzip: inflateInit2 falhou");
  z.next_in = const_cast<Bytef*>(gz.data());
  z.avail_in = uInt(gz.size());
  std::string saida;
  char b[1 << 16];
  int r;
  do {
    z.next_out = reinterpret_cast<Bytef*>(b);
    z.avail_out = sizeof b;
    r = inflate(&z, Z_NO_FLUSH);
    if (r != Z_OK && r != Z_STREAM_END) {
      std::string msg = z.msg ? z.msg : (r == Z_BUF_ERROR ? "unexpected EOF" : "inflate falhou");
      inflateEnd(&z);
      return falha("gzip: " + msg);
    }
    saida.append(b, sizeof b - z.avail_out);
  } while (r != Z_STREAM_END);
  inflateEnd(&z);
  return saida;
}

bool branco(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view aparar(std::string_view s) {
  while (!s.empty() && branco(s.front())) s.remove_prefix(1);
  while (!s.empty() && branco(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

Resultado<ArquivoFixo> prepararMotor(const std::filesystem::path& pasta,
                                     std::span<const unsigned char> gzip) {
  auto dados = descompactarGzip(gzip);
  if (!dados) return falha(dados.error());
  return fixarExecutavel(pastaDoMotor(pasta) / EXECUTAVEL_MOTOR, *dados);
}

Resultado<std::shared_ptr<Motor>> iniciarMotor(const std::filesystem::path& pasta, std::string_view config,
                                               std::span<const unsigned char> gzip) {
  auto exe = prepararMotor(pasta, gzip);
  if (!exe) return falha(envolver("extraindo o motor", exe.error()));
  auto dir = exe->caminho().parent_path();
  auto cfg = fixarArquivo(dir / "config.json", config);
  if (!cfg) return falha(cfg.error());

  auto m = std::make_shared<Motor>();
  std::vector<std::string> args = {"run", "-c",         cfg->caminho().string(),
                                   "-D",  dir.string(), "--disable-color"};

  // The exit watcher starts the process itself: on Linux the child's death signal
  // fires when the forking thread ends, and this thread lives exactly as long as the child.
  // The fixed files stay held until the start is over.
  std::promise<Resultado<std::shared_ptr<Processo>>> inicio;
  auto iniciado = inicio.get_future();
  std::thread([m, exe = std::move(*exe), cfg = std::move(*cfg), args, inicio = std::move(inicio)]() mutable {
    // The engine makes the virtual adapter and its routes.
    auto p = Processo::iniciar(exe, args, {&cfg}, Privilegio::administrarRede);
    exe.fechar();
    cfg.fechar();
    if (!p) {
      inicio.set_value(falha(p.error()));
      return;
    }
    auto proc = *p;
    inicio.set_value(proc);
    auto saiu = proc->esperar();
    logf("motor saiu: %v", saiu);
    proc->fecharEscrita();
    // The last lines tell why the engine stopped; wait for the reader to file them. A
    // grandchild holding the pipe must not keep fim from being set, hence the bound.
    m->leituraAcabou_.esperarPor(std::chrono::seconds(2));
    m->fim.definir();
  }).detach();
  auto p = iniciado.get();
  if (!p) return falha(p.error());
  m->cmd = *p;

  if (auto j = jobMataJunto(*m->cmd); j)
    m->job = std::move(*j);
  else
    logf("job do motor: %v", j.error());

  std::thread([m] { m->lerLinhas(); }).detach();
  return m;
}

void Motor::lerLinhas() {
  std::string pendente;
  char b[16384];
  for (;;) {
    auto n = cmd->ler(b);
    if (!n || *n == 0) break;
    pendente.append(b, *n);
    size_t inicio = 0;
    for (size_t nl; (nl = pendente.find('\n', inicio)) != std::string::npos; inicio = nl + 1) {
      std::string_view linha(pendente.data() + inicio, nl - inicio);
      if (linha.ends_with('\r')) linha.remove_suffix(1);
      // Longer lines are filed in 64 KiB pieces, so the pipe keeps draining.
      do {
        guardarLinha(std::string(linha.substr(0, MAX_LINHA_MOTOR)));
        linha.remove_prefix(std::min(linha.size(), MAX_LINHA_MOTOR));
      } while (!linha.empty());
    }
    pendente.erase(0, inicio);
    while (pendente.size() > MAX_LINHA_MOTOR) {
      guardarLinha(pendente.substr(0, MAX_LINHA_MOTOR));
      pendente.erase(0, MAX_LINHA_MOTOR);
    }
  }
  if (pendente.ends_with('\r')) pendente.pop_back();
  if (!pendente.empty()) guardarLinha(std::move(pendente));
  leituraAcabou_.definir();
}

void Motor::guardarLinha(std::string linha) {
  logf("motor: %s", linha);
  std::lock_guard l(mu);
  ultimas_.push_back(std::move(linha));
  if (ultimas_.size() > MAX_LINHAS_MOTOR) ultimas_.pop_front();
}

std::deque<std::string> Motor::ultimas() const {
  std::lock_guard l(mu);
  return ultimas_;
}

std::string Motor::ultimaLinha() const {
  std::lock_guard l(mu);
  for (auto i = ultimas_.rbegin(); i != ultimas_.rend(); ++i)
    if (auto t = aparar(*i); !t.empty()) return std::string(t);
  return "sem mensagem";
}

Resultado<> Motor::esperarPronto(std::chrono::milliseconds limite) {
  using relogio = std::chrono::steady_clock;
  auto prazo = relogio::now() + limite;
  for (;;) {
    if (adaptadorLigado(NOME_ADAPTADOR)) return {};
    auto agora = relogio::now();
    if (agora >= prazo) return falha("o adaptador virtual não apareceu a tempo");
    auto espera = std::min<relogio::duration>(std::chrono::milliseconds(200), prazo - agora);
    if (fim.esperarPor(espera)) return falha(formatar("o motor parou ao ligar: %s", ultimaLinha()));
  }
}

void Motor::parar() {
  {
    std::lock_guard l(mu);
    parando_ = true;
  }
  if (cmd) (void)cmd->terminar();
  fim.esperarPor(std::chrono::seconds(5));
  // Ends an engine that ignored the request.
  job.fechar();
}

bool Motor::foiParado() const {
  std::lock_guard l(mu);
  return parando_;
}

}  // namespace varsolin
