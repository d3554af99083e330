#pragma once
// The window shell: one top-level window showing the page, with exactly the operations
// the program uses. Everything but despachar runs on the window's thread (the thread
// that created it).
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/configuracao.h"
#include "base/erro.h"
#include "plataforma/ligacao.h"

namespace varsolin {

struct OpcoesJanela {
  void* pai = nullptr;          // parent window; none for ours
  bool ferramentas = false;     // the web developer tools
  std::filesystem::path dados;  // the web engine's own data and cache live only here
  bool focoNaPagina = true;     // the page takes the keyboard focus when the window is activated
  std::string titulo;
  int largura = 0;
  int altura = 0;
  int icone = 1;  // icon resource number (Windows); Linux draws the program's embedded icon
  bool centralizada = true;
  // Where the player gets the web engine when it is missing (Windows: the WebView2 runtime).
  std::string enderecoRuntime = std::string(configuracao::downloadWebView2);
};

enum class DicaTamanho { nenhuma, minimo };

class Janela {
 public:
  virtual ~Janela() = default;

  // With DicaTamanho::minimo the smallest size the user can give the window; else its size.
  virtual void tamanho(int largura, int altura, DicaTamanho dica) = 0;
  // The page gets the global function `nome` (see ligacao.h), also in a page already shown.
  virtual void vincular(const std::string& nome, FuncaoLigada f);
  virtual void definirHtml(const std::string& html) = 0;
  // The message loop; returns when the window is closed, the loop is terminated or the
  // process is asked to stop (SIGINT, SIGTERM).
  virtual void rodar() = 0;
  // Safe from any thread, also after destruir: f runs on the window's thread soon after.
  virtual void despachar(std::function<void()> f) = 0;
  // Ends the loop; only from the window's thread.
  virtual void terminar() = 0;
  // Closes the window after the loop has ended.
  virtual void destruir() = 0;

 protected:
  // Adds a script that every page runs before its own, and runs it in the page shown now.
  virtual void injetar(const std::string& script) = 0;
  Ligacoes ligacoes;
};

// The window, not yet shown (rodar shows it). On failure the error's text is the
// sentence for the player, beginning "Não consegui abrir a janela.".
Resultado<std::shared_ptr<Janela>> criarJanela(const OpcoesJanela& opcoes);

// Linux: starts the process that will run GTK and WebKit (the window, and aviso's
// messages): a program of their own, without any capability, since GTK loads code that
// the user's environment names. Called first thing in main, before anything secret is
// read, from the thread that lives as long as the process. Windows: nothing.
void separarJanela();

// From here on SIGINT and SIGTERM end the window's loop, also when they come before it
// runs, so the shutdown that restores the network runs. Called before anything starts
// that changes the system. Windows: nothing.
void guardarPedidosDeSaida();

// The program's window. Linux: in the process separarJanela made (made now when there
// is none); Windows: criarJanela's. The error is as criarJanela's.
Resultado<std::shared_ptr<Janela>> abrirJanela(const OpcoesJanela& opcoes);

}  // namespace varsolin
