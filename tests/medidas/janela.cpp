// Benchmark (Linux; prints figures, not a test): the cost of one page call through the
// window's process split, against the same call handled in-process as before. The
// window's side is a stand-in thread that does what the window's process does per call
// (encode the call, one frame each way, decode the answer); the program's side is the
// real proxy running the real snapshot of an application object.
//   medir-janela [CHAMADAS]   (default 20000)
#include "plataforma/janela.h"

#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "apoio/processo.h"
#include "app/app.h"
#include "plataforma/linux/janela_separada.h"
#include "plataforma/linux/quadros.h"

using namespace varsolin;
using Relogio = std::chrono::steady_clock;

namespace {

double cpuSegundos() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void resumo(const char* nome, std::vector<double>& us, double cpu) {
  std::sort(us.begin(), us.end());
  auto q = [&](double p) { return us[std::size_t(p * double(us.size() - 1))]; };
  std::printf("%-28s calls %zu  median %.1f us  p90 %.1f us  p99 %.1f us  max %.1f us  CPU %.1f us/call\n",
              nome, us.size(), q(0.5), q(0.9), q(0.99), us.back(), cpu * 1e6 / double(us.size()));
}

}  // namespace

int main(int argc, char** argv) {
  int n = argc > 1 ? std::atoi(argv[1]) : 20000;
  teste::PastaTemporaria dados;
  auto app = novoApp(dados.caminho());
  auto estado = funcaoLigada([app] { return app->estadoUI(); });
  std::printf("snapshot: %zu bytes of JSON\n", jsonTexto(JsonOrdenado(app->estadoUI()), false).size());

  // Before: the shell decoded the page's message and built the settling script itself.
  {
    Ligacoes l;
    l.vincular("estado", estado);
    std::vector<double> us;
    double cpu0 = cpuSegundos();
    for (int i = 0; i < n; i++) {
      auto t0 = Relogio::now();
      auto s = l.receber(R"({"id":)" + std::to_string(i) + R"(,"nome":"estado","args":[]})");
      us.push_back(std::chrono::duration<double, std::micro>(Relogio::now() - t0).count());
      if (s.empty()) return 1;
    }
    resumo("in-process (before)", us, cpuSegundos() - cpu0);
  }

  // Through the split: the stand-in window's process sends the call and waits.
  int par[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, par) != 0) return 1;
  linux_::adotarProcessoDaJanela(par[0], -1);
  std::vector<double> us;
  std::thread janela([&, fd = par[1]] {
    while (auto q = linux_::lerQuadro(fd, linux_::LIMITE_DO_PROGRAMA)) {
      if (q->tipo == 'A') linux_::enviarQuadro(fd, 'a', "");
      if (q->tipo == 'R') {
        for (int i = 0; i < n; i++) {
          auto t0 = Relogio::now();
          JsonOrdenado c = {{"nome", "estado"}, {"args", JsonOrdenado::array()}};
          linux_::enviarQuadro(fd, 'C', jsonTexto(c, false));
          auto r = linux_::lerQuadro(fd, linux_::LIMITE_DO_PROGRAMA);
          auto j = r ? lerJson<JsonOrdenado>(r->dados) : Resultado<JsonOrdenado>(falha("x"));
          // The window's process then builds the settling script from the value.
          auto script = j ? jsonTexto((*j)["valor"], false) : "";
          us.push_back(std::chrono::duration<double, std::micro>(Relogio::now() - t0).count());
          if (script.empty()) break;
        }
        linux_::enviarQuadro(fd, 'F', "");
      }
      if (q->tipo == 'D') break;
    }
    ::close(fd);
  });
  OpcoesJanela o;
  auto j = abrirJanela(o);
  if (!j) return 1;
  (*j)->vincular("estado", estado);
  double cpu0 = cpuSegundos();
  (*j)->rodar();
  double cpu = cpuSegundos() - cpu0;
  (*j)->destruir();
  janela.join();
  resumo("through the split (after)", us, cpu);
  std::printf("(CPU of both sides together: the program's proxy and the stand-in window's process)\n");
  return 0;
}
