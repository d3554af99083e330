// Benchmark (Linux, root; prints figures, not a test): CPU and resident memory of the
// built program with an account on a PC of two links (the namespace bench, relay
// stand-in on the built-in relay addresses), first with protection off, then on with
// the engine stand-in and no game traffic.
//   medir-nucleo [SEGUNDOS]   (default 60 per phase)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "apoio/bancada.h"
#include "apoio/linux/programa.h"
#include "apoio/processo.h"
#include "base/arquivos.h"
#include "base/configuracao.h"
#include "rele_ficticio.h"

using namespace varsolin;
using namespace std::chrono_literals;

namespace {

// utime + stime of the whole process (all threads), in clock ticks.
long long tiques(int pid) {
  auto stat = lerArquivo("/proc/" + std::to_string(pid) + "/stat").value_or("");
  auto f = stat.rfind(')');
  if (f == std::string::npos) return -1;
  unsigned long long ut = 0, st = 0;
  // After ")": state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime
  if (std::sscanf(stat.c_str() + f + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &ut, &st) !=
      2)
    return -1;
  return static_cast<long long>(ut + st);
}

// VmRSS and VmHWM in KiB.
std::pair<long, long> memoria(int pid) {
  auto s = lerArquivo("/proc/" + std::to_string(pid) + "/status").value_or("");
  auto campo = [&](const char* nome) {
    auto i = s.find(nome);
    return i == std::string::npos ? -1L : std::atol(s.c_str() + i + std::string(nome).size());
  };
  return {campo("VmRSS:"), campo("VmHWM:")};
}

void medir(const char* fase, int pid, int segundos) {
  auto t0 = tiques(pid);
  auto c0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(segundos));
  auto t1 = tiques(pid);
  double passou = std::chrono::duration<double>(std::chrono::steady_clock::now() - c0).count();
  double cpu = double(t1 - t0) / double(::sysconf(_SC_CLK_TCK));
  auto [rss, pico] = memoria(pid);
  std::printf("%-34s cpu %.3f s in %.1f s = %.3f %% of one core; RSS %.1f MiB (peak %.1f MiB)\n", fase, cpu,
              passou, 100.0 * cpu / passou, rss / 1024.0, pico / 1024.0);
  std::fflush(stdout);
}

bool esperarNoLog(const teste::AmbientePrograma& a, const std::string& parte, std::chrono::seconds limite) {
  return teste::esperarAte([&] { return a.log().find(parte) != std::string::npos; }, limite);
}

}  // namespace

int main(int argc, char** argv) {
  int segundos = argc > 1 ? std::atoi(argv[1]) : 60;
  auto b = teste::Bancada::criar(
      {{"cabo0", 10, true, false, teste::Fingir::nada}, {"wlan0", 20, true, false, teste::Fingir::wifi}});
  if (!b) {
    std::fprintf(stderr, "bancada: %s\n", b.error().texto.c_str());
    return 1;
  }
  auto& bancada = **b;
  auto servidores = configuracao::servidores();
  for (auto& s : servidores)
    teste::rodar({"ip", "-n", bancada.internet(), "addr", "add", textoIp(s.ip) + "/32", "dev", "lo"});
  std::unique_ptr<rele::ReleFicticio> rele;
  (void)bancada.executar(bancada.internet(), [&] {
    rele::Opcoes o;
    o.enderecos = {servidores[0], servidores[1]};
    o.codigos = {{"ABCDEFGH", "Ana", 41, "5e171e1ac0ffee42", "10.66.0.41/32",
                  "c2Vydmlkb3Itd2lyZWd1YXJkLWNoYXZlLXB1YmxpY2E="}};
    if (auto r = rele::ReleFicticio::iniciar(o)) rele = std::move(*r);
  });
  if (!rele) return 1;
  teste::AmbientePrograma a;
  auto ativar =
      teste::rodar(bancada.comando(bancada.pc(), {VARSOLIN_EXE, "--ativar", "ABCD-EFGH"}), a.vars());
  if (ativar.saida != "ativar: true <nil>\n") {
    std::fprintf(stderr, "ativar: %s%s\n", ativar.saida.c_str(), ativar.erros.c_str());
    return 1;
  }
  std::printf("two links, an account, %d s per phase\n", segundos);
  {
    teste::Processo p(bancada.comando(bancada.pc(), {VARSOLIN_EXE}), a.vars());
    std::this_thread::sleep_for(5s);  // start-up and the first passes are not counted
    medir("protection off", p.pid(), segundos);
    p.terminar();
  }
  {
    teste::Processo p(bancada.comando(bancada.pc(), {VARSOLIN_EXE, "--ligar"}), a.vars());
    if (!esperarNoLog(a, "evento: Ligado.", 60s)) {
      std::fprintf(stderr, "protection did not come on\n%s", a.log().c_str());
      return 1;
    }
    std::this_thread::sleep_for(2s);
    medir("protection on, no game traffic", p.pid(), segundos);
    p.terminar();
  }
  return 0;
}
