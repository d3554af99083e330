// The page's code entry, and the end that it shares with log-in and sign-up.
#include <thread>

#include "app/app.h"
#include "conta/ativacao.h"

namespace varsolin {

void App::ativar(const std::string& codigo) {
  {
    std::lock_guard l(mu);
    if (ativando) return;
    ativando = true;
    erroAtivacao.clear();
  }
  std::thread([self = shared_from_this(), codigo] {
    self->concluirAtivacao(::varsolin::ativar(codigo, self->servidoresEmTexto()),
                           "Código ativado. Bem-vindo, %s!", "");
  }).detach();
}

std::vector<std::string> App::servidoresEmTexto() const {
  std::vector<std::string> lista;
  for (const auto& s : servidores) lista.push_back(paraTexto(s));
  return lista;
}

void App::concluirAtivacao(Resultado<Conta> c, std::string_view boasVindas, std::string_view aviso) {
  // Saved before the lock is taken; handed over under it.
  if (c)
    if (auto s = c->salvar(pasta / "conta.json"); !s) c = falha(s.error());
  std::lock_guard l(mu);
  ativando = false;
  // On failure the account held until now stays.
  if (!c) {
    erroAtivacao = c.error().texto;
    return;
  }
  std::string nome = c->Nome;
  usarConta(std::move(*c));
  evento("ok", boasVindas, nome);
  if (!aviso.empty()) evento("info", "%s", aviso);
}

}  // namespace varsolin
