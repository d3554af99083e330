/*
 * Both iniciar forms pass their work to the platform's iniciarSo, and executar builds on the path
 * form to run a program to its end, gathering its combined output before waiting for its exit
 * result.
 */
#include "plataforma/processo.h"

namespace varsolin {

Resultado<std::shared_ptr<Processo>> Processo::iniciar(const std::filesystem::path& programa,
                                                       const std::vector<std::string>& args) {
  return iniciarSo(programa, -1, {}, args, Privilegio::nenhum);
}

Resultado<std::shared_ptr<Processo>> Processo::iniciar(const ArquivoFixo& programa,
                                                       const std::vector<std::string>& args,
                                                       const std::vector<const ArquivoFixo*>& arquivos,
                                                       Privilegio privilegio) {
  std::vector<std::intptr_t> herdados;
  // The child keeps each listed file's native descriptor.
  for (auto* a : arquivos) herdados.push_back(a->nativo());
  return iniciarSo(programa.caminho(), programa.nativo(), herdados, args, privilegio);
}

Execucao executar(const std::filesystem::path& programa, const std::vector<std::string>& args) {
  Execucao r;
  auto p = Processo::iniciar(programa, args);
  if (!p) {
    r.erro = p.error();
    return r;
  }
  // Only the child's copies remain, so the output ends when the child does.
  (*p)->fecharEscrita();
  char b[4096];
  for (;;) {
    auto n = (*p)->ler(b);
    // A read failure ends the loop just as end of pipe does; the output gathered so far is kept.
    if (!n || *n == 0) break;
    r.saida.append(b, *n);
  }
  // Waiting only after the pipe is drained means the child cannot stall on a full pipe while we
  // wait for it; the exit result replaces erro and is empty for exit code 0.
  r.erro = (*p)->esperar();
  return r;
}

}  // namespace varsolin
