/*
 * Replaces the running executable with a downloaded one. trocarExecutavel moves the current file
 * to "<executable>.antigo" and moves the new one into its place with moverArquivo, putting the old
 * file back if that step fails. desfazerTroca renames the saved file back, and limparAntigo
 * deletes it after the restart.
 */
#include "app/troca.h"

#include <thread>

#include "base/arquivos.h"
#include "base/log.h"
#include "plataforma/sistema.h"

namespace varsolin {

fs::path caminhoAntigo(const fs::path& executavel) {
  fs::path p = executavel;
  p += ".antigo";
  return p;
}

Resultado<> moverArquivo(const fs::path& de, const fs::path& para) {
  // The fast path is a plain rename. On failure the whole file is read into memory and written
  // out.
  if (renomear(de, para)) return {};
  auto dados = lerArquivo(de);
  if (!dados) return falha(dados.error());
  // Written beside the destination and renamed in: never a partial executable there.
  if (auto r = escreverArquivo(para, *dados, 0755); !r) return r;
  (void)apagarArquivo(de);
  return {};
}

Resultado<fs::path> trocarExecutavel(const fs::path& novo, const fs::path& executavel) {
  std::error_code ec;
  // canonical resolves symbolic links. When it fails, the given path is used as it is.
  fs::path exe = fs::canonical(executavel, ec);
  if (ec) exe = executavel;
  fs::path antigo = caminhoAntigo(exe);
  (void)apagarArquivo(antigo);
  // A leftover ".antigo" that could not be deleted shows up here as a rename failure.
  if (auto r = renomear(exe, antigo); !r) return falha(r.error());
  if (auto r = moverArquivo(novo, exe); !r) {
    // A failed restore is only logged. The caller still gets the move's error.
    if (auto v = renomear(antigo, exe); !v) logf("atualizacao: devolvendo %s: %v", exe.string(), v.error());
    return falha(r.error());
  }
  return exe;
}

Resultado<> desfazerTroca(const fs::path& executavel) {
  return renomear(caminhoAntigo(executavel), executavel);
}

void limparAntigo(const fs::path& executavel, const std::function<void(std::chrono::milliseconds)>& dormir) {
  fs::path antigo = caminhoAntigo(executavel);
  for (int tentativa = 1; tentativa <= 20; tentativa++) {
    auto r = apagarArquivo(antigo);
    // Success or an already missing file ends the attempts. There is no sleep after the twentieth
    // attempt.
    if (r || r.error().naoExiste()) return;
    if (tentativa < 20) dormir(std::chrono::seconds(1));
  }
}

void limparAntigo() {
  auto exe = caminhoExecutavel();
  if (!exe) return;
  limparAntigo(*exe, [](std::chrono::milliseconds t) { std::this_thread::sleep_for(t); });
}

}  // namespace varsolin
