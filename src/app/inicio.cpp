/*
 * Start-up helpers: they turn command-line words into one action and two flags, name the data
 * folders, move the former folder once, and wait for the single-instance lock.
 */
#include "app/inicio.h"

#include <thread>

#include "base/arquivos.h"
#include "plataforma/sistema.h"

namespace varsolin {

Linha interpretarLinha(const std::vector<std::string>& p) {
  Linha l;
  for (size_t i = 1; i < p.size(); i++) {
    if (p[i] == "--atualizado") l.atualizado = true;
    if (p[i] == "--ligar") l.ligar = true;
  }
  // Actions need an exact word count, so "--restaurar-rede --atualizado" sets the flag but leaves
  // the action normal.
  if (p.size() == 3 && p[1] == "--ativar") {
    l.acao = Linha::Acao::ativar;
    l.codigo = p[2];
  } else if (p.size() == 2) {
    if (p[1] == "--restaurar-rede") l.acao = Linha::Acao::restaurarRede;
    if (p[1] == "--teste-proxy") l.acao = Linha::Acao::testeProxy;
    if (p[1] == "--teste-ping") l.acao = Linha::Acao::testePing;
  }
  return l;
}

Pastas pastasDe(const fs::path& base) { return {base / "Varsolin", base / "Quendrix"}; }

void migrarPasta(const fs::path& antiga, const fs::path& nova) {
  std::error_code ec;
  // An existing new folder means the migration already happened. An error while checking also
  // gives up.
  if (fs::exists(nova, ec) || ec) return;
  if (!fs::exists(antiga, ec) || ec) return;
  // If the rename fails, the two files are copied one by one, and a file that cannot be read or
  // written is skipped.
  if (renomear(antiga, nova)) return;
  if (!criarPastas(nova)) return;
  for (const char* nome : {"conta.json", "internets.json"})
    if (auto dados = lerArquivo(antiga / nome)) (void)escreverArquivo(nova / nome, *dados);
}

bool esperarInstancia(std::chrono::milliseconds prazo) {
  auto limite = std::chrono::steady_clock::now() + prazo;
  for (;;) {
    // The lock is tried before the deadline check, so a zero span still makes one attempt.
    if (instanciaUnica()) return true;
    if (std::chrono::steady_clock::now() >= limite) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
}

}  // namespace varsolin
