// Test helper: starts the engine from a thread that ends at once, writes the engine's
// pid to PASTA/pid-motor, then waits to be killed.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "base/arquivos.h"
#include "motor/config.h"
#include "motor/motor.h"

using namespace varsolin;

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::filesystem::path pasta = argv[1];
  std::shared_ptr<Motor> motor;
  std::string erro;
  std::thread([&] {
    auto doc = configMotor(Conta{}, 9, false);
    auto m = doc ? iniciarMotor(pasta, *doc) : std::unexpected(doc.error());
    if (m)
      motor = *m;
    else
      erro = m.error().texto;
  }).join();
  if (!motor) {
    std::fprintf(stderr, "%s\n", erro.c_str());
    return 1;
  }
  // On Windows the engine's folder is elsewhere, so the data folder may not exist yet.
  if (!criarPastas(pasta) || !escreverArquivo(pasta / "pid-motor", std::to_string(motor->pid()))) return 1;
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
