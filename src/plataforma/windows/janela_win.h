#pragma once
// The Windows window shell, in two parts: the top-level window with its dispatch
// queue and the binding glue (no web engine needed), and the page it shows, WebView2
// in the program and a stand-in in tests.
#include <windows.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "plataforma/janela.h"

namespace varsolin::windows {

// What the window needs of the web view.
class PaginaWeb {
 public:
  virtual ~PaginaWeb() = default;
  virtual void executar(const std::string& script) = 0;
  // Runs the script before every document's own, and now in the one shown.
  virtual void injetar(const std::string& script) = 0;
  virtual void carregarHtml(const std::string& html) = 0;
  virtual void ajustar(const RECT& area) = 0;
  virtual void focar() = 0;
  virtual void fechar() = 0;
};

// How the page hands a call to the window (WebView2's web messages).
inline constexpr const char* ENVIO_WEBVIEW2 = "function (t) { window.chrome.webview.postMessage(t); }";

class JanelaWin final : public Janela {
 public:
  // The window, hidden, sized and centred; its thread is the calling thread.
  static Resultado<std::shared_ptr<JanelaWin>> criar(const OpcoesJanela& o);
  ~JanelaWin() override;

  // Takes the page: the binding script first, then the names bound so far.
  void usarPagina(std::unique_ptr<PaginaWeb> pagina);
  // One message from the page: runs the call and sends the answer back.
  void receberMensagem(const std::string& texto);
  HWND hwnd() const { return hwnd_; }
  // The window's smallest outer size for its DPI (WM_GETMINMAXINFO).
  POINT minimoExterno() const;

  void tamanho(int largura, int altura, DicaTamanho dica) override;
  void definirHtml(const std::string& html) override;
  void rodar() override;
  void despachar(std::function<void()> f) override;
  void terminar() override;
  void destruir() override;

 protected:
  void injetar(const std::string& script) override;

 private:
  explicit JanelaWin(const OpcoesJanela& o) : opcoes_(o) {}
  static LRESULT CALLBACK procedimento(HWND h, UINT msg, WPARAM w, LPARAM l);
  LRESULT tratar(UINT msg, WPARAM w, LPARAM l);
  void esvaziarFila();

  OpcoesJanela opcoes_;
  HWND hwnd_ = nullptr;
  std::unique_ptr<PaginaWeb> pagina_;
  std::string scripts_;  // injected before the page existed
  SIZE minimo_{0, 0};    // client size in DIPs; none when zero
  bool rodando_ = false;

  std::mutex mu_;  // guards fila_ and fechada_, reached from any thread
  std::deque<std::function<void()>> fila_;
  bool fechada_ = false;
};

// WebView2 in the window: loads the runtime through the package's loader, makes the
// environment (user data in o.dados) and the controller, waiting on the window's
// message queue. Errors carry the reason for the log.
Resultado<std::unique_ptr<PaginaWeb>> abrirWebView2(JanelaWin& janela, const OpcoesJanela& o);

}  // namespace varsolin::windows
