// The page's code entry.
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
    std::vector<std::string> lista;
    for (const auto& s : self->servidores) lista.push_back(paraTexto(s));
    auto c = ::varsolin::ativar(codigo, lista);
    std::optional<Erro> e;
    if (!c)
      e = c.error();
    else if (auto s = c->salvar(self->pasta / "conta.json"); !s)
      e = s.error();
    std::lock_guard l(self->mu);
    self->ativando = false;
    // On failure the account held until now stays.
    if (e) {
      self->erroAtivacao = e->texto;
      return;
    }
    std::string nome = c->Nome;
    self->usarConta(std::move(*c));
    self->evento("ok", "Código ativado. Bem-vindo, %s!", nome);
  }).detach();
}

}  // namespace varsolin
