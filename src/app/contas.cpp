// The account service from the page: log in, sign up, attach an e-mail log-in, sign out.
#include <thread>

#include "app/app.h"
#include "base/arquivos.h"
#include "base/log.h"
#include "conta/ativacao.h"
#include "conta/servico.h"
#include "plataforma/http.h"

namespace varsolin {

// Created on first use and then reused; both callers shown here call it while holding mu.
std::shared_ptr<const ClienteHttp> App::clienteContas() {
  if (!clienteContas_) clienteContas_ = std::make_shared<const ClienteHttp>(fonteContas.autoridade);
  return clienteContas_;
}

void App::entrar(const std::string& email, const std::string& senha) {
  entrarNaConta("/api/entrar", Json{{"email", email}, {"senha", senha}});
}

void App::cadastrar(const std::string& nome, const std::string& email, const std::string& senha) {
  entrarNaConta("/api/cadastro", Json{{"nome", nome}, {"email", email}, {"senha", senha}});
}

// The ativando flag blocks a second request until concluirAtivacao runs. The network call and the
// activation run on a detached thread without the lock. The e-mail from the server's answer is
// copied onto the account only when activation succeeded.
void App::entrarNaConta(const std::string& caminho, const Json& pedido) {
  std::shared_ptr<const ClienteHttp> cliente;
  {
    std::lock_guard l(mu);
    // One enrolment, log-in or sign-up at a time.
    if (ativando) return;
    ativando = true;
    erroAtivacao.clear();
    cliente = clienteContas();
  }
  std::thread([self = shared_from_this(), cliente, caminho, pedido] {
    auto r = chamarAPI(*cliente, self->fonteContas.bases, caminho, pedido, self->fonteContas.limite);
    // A failed call ends the request with empty welcome and notice texts.
    if (!r) return self->concluirAtivacao(falha(r.error()), "", "");
    auto c = ativarComEspera(r->Codigo, self->servidoresEmTexto(), self->fonteContas.prazos);
    if (c) c->Email = r->Email;
    self->concluirAtivacao(std::move(c), "Bem-vindo, %s!", r->Aviso);
  }).detach();
}

// Needs a current account; its code and name are copied under the lock for the thread.
void App::vincular(const std::string& email, const std::string& senha) {
  std::shared_ptr<const ClienteHttp> cliente;
  std::string codigo, nome;
  {
    std::lock_guard l(mu);
    if (!conta || vinculando) return;
    codigo = conta->Codigo;
    nome = conta->Nome;
    vinculando = true;
    erroVinculo.clear();
    cliente = clienteContas();
  }
  std::thread([self = shared_from_this(), cliente, codigo, nome, email, senha] {
    auto r = chamarAPI(*cliente, self->fonteContas.bases, "/api/vincular",
                       Json{{"codigo", codigo}, {"email", email}, {"senha", senha}, {"nome", nome}},
                       self->fonteContas.limite);
    // The lock is taken only after the network answer, so the page keeps polling meanwhile.
    std::lock_guard l(self->mu);
    self->vinculando = false;
    if (!r) {
      self->erroVinculo = r.error().texto;
      return;
    }
    // An account that changed meanwhile is left alone.
    if (self->conta && self->conta->Codigo == codigo) {
      self->conta->Email = r->Email;
      if (auto s = self->conta->salvar(self->pasta / "conta.json"); !s)
        logf("salvando a conta: %v", s.error());
    }
    // The success event is posted even when the account changed meanwhile and was left untouched.
    self->evento("ok", "Pronto: agora você entra com %s e a sua senha.", r->Email);
  }).detach();
}

// Protection is stopped and waited for first; then the duplicator is closed, the account forgotten
// and its file removed.
void App::trocarCodigo() {
  desligar(true);
  std::lock_guard l(mu);
  if (dup) {
    dup->fechar();
    dup.reset();
  }
  conta.reset();
  (void)apagarArquivo(pasta / "conta.json");  // a missing file is the goal too
}

}  // namespace varsolin
