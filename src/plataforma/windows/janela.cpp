// The window shell on Windows: a top-level window hosting WebView2. Calls from the page
// arrive as web messages; answers go back through ExecuteScript (webview2.cpp).
#include "plataforma/janela.h"

#include <objbase.h>

#include "base/log.h"
#include "plataforma/windows/janela_win.h"
#include "plataforma/windows/utf16.h"

namespace varsolin::windows {

namespace {
// Private message that despachar posts to wake the window's thread; tratar answers it by running
// everything queued in fila_.
constexpr UINT MSG_DESPACHAR = WM_APP + 1;
constexpr DWORD ESTILO = WS_OVERLAPPEDWINDOW;
constexpr DWORD ESTILO_EX = 0;
constexpr const wchar_t* CLASSE = L"VarsolinJanela";

// Falls back to USER_DEFAULT_SCREEN_DPI when there is no window yet or GetDpiForWindow returns 0.
UINT dpiDe(HWND h) {
  UINT d = h ? GetDpiForWindow(h) : 0;
  return d ? d : USER_DEFAULT_SCREEN_DPI;
}

// Outer size of a window whose client area is w×h DIPs at this DPI.
SIZE externo(int w, int h, UINT dpi) {
  // DIPs are scaled to pixels first. For example, 800 DIPs at 144 DPI give MulDiv(800, 144, 96) =
  // 1200 pixels. AdjustWindowRectExForDpi then grows the rectangle by the frame and caption of
  // ESTILO at that same DPI.
  RECT r{0, 0, MulDiv(w, int(dpi), USER_DEFAULT_SCREEN_DPI), MulDiv(h, int(dpi), USER_DEFAULT_SCREEN_DPI)};
  AdjustWindowRectExForDpi(&r, ESTILO, FALSE, ESTILO_EX, dpi);
  return {r.right - r.left, r.bottom - r.top};
}

Resultado<> registrarClasse(int icone) {
  // The class is registered once per process. erro is static, so every later call reports the
  // first failure again without retrying.
  static std::once_flag uma;
  static DWORD erro = 0;
  std::call_once(uma, [&] {
    HINSTANCE inst = GetModuleHandleW(nullptr);
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    c.lpfnWndProc = DefWindowProcW;  // replaced per window once it knows its object
    c.hInstance = inst;
    c.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // COLOR_WINDOW + 1 is the Win32 way of naming a system colour as a class brush.
    c.hbrBackground = HBRUSH(COLOR_WINDOW + 1);
    c.lpszClassName = CLASSE;
    // Icon group `icone` of the executable, at the sizes the shell asks for.
    c.hIcon = HICON(LoadImageW(inst, MAKEINTRESOURCEW(icone), IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                               GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
    c.hIconSm = HICON(LoadImageW(inst, MAKEINTRESOURCEW(icone), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                 GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
    if (!RegisterClassExW(&c)) erro = GetLastError();
  });
  if (erro) return falha(erroDoSistema(int(erro)));
  return {};
}
}  // namespace

Resultado<std::shared_ptr<JanelaWin>> JanelaWin::criar(const OpcoesJanela& o) {
  if (auto r = registrarClasse(o.icone); !r)
    return falha(envolver("registrando a classe da janela", r.error()));
  // The constructor is private, so the object is built with new rather than make_shared.
  std::shared_ptr<JanelaWin> j(new JanelaWin(o));
  // There is no WS_VISIBLE in ESTILO, so the window starts hidden until rodar shows it.
  HWND h = CreateWindowExW(ESTILO_EX, CLASSE, largo(o.titulo).c_str(), ESTILO, CW_USEDEFAULT, CW_USEDEFAULT,
                           CW_USEDEFAULT, CW_USEDEFAULT, static_cast<HWND>(o.pai), nullptr,
                           GetModuleHandleW(nullptr), nullptr);
  if (!h) return falha(envolver("criando a janela", ultimoErroDoSistema()));
  j->hwnd_ = h;
  // GWLP_USERDATA holds a plain pointer with no ownership. destruir clears it before DestroyWindow
  // so that procedimento falls back to DefWindowProcW.
  SetWindowLongPtrW(h, GWLP_USERDATA, LONG_PTR(j.get()));
  // The window procedure is swapped only after creation, so messages sent during CreateWindowExW
  // are handled by DefWindowProcW.
  SetWindowLongPtrW(h, GWLP_WNDPROC, LONG_PTR(&JanelaWin::procedimento));
  // This runs only now because tamanho does nothing until hwnd_ is set; it also centres the window
  // when opcoes_.centralizada is set.
  j->tamanho(o.largura, o.altura, DicaTamanho::nenhuma);
  return j;
}

JanelaWin::~JanelaWin() { destruir(); }

void JanelaWin::usarPagina(std::unique_ptr<PaginaWeb> pagina) {
  pagina_ = std::move(pagina);
  // The order matters: the binding script first, then whatever injetar buffered. scripts_ is then
  // cleared because later injetar calls go straight to the page.
  pagina_->injetar(Ligacoes::scriptBase(ENVIO_WEBVIEW2));
  if (!scripts_.empty()) pagina_->injetar(scripts_);
  scripts_.clear();
  RECT r;
  if (GetClientRect(hwnd_, &r)) pagina_->ajustar(r);
}

void JanelaWin::receberMensagem(const std::string& texto) {
  std::string resposta = ligacoes.receber(texto);
  // An empty answer means there is nothing to send back, and nothing is sent if the page is
  // already gone.
  if (!resposta.empty() && pagina_) pagina_->executar(resposta);
}

POINT JanelaWin::minimoExterno() const {
  // A zero minimum means no limit; {0, 0} makes tratar leave ptMinTrackSize untouched.
  if (minimo_.cx <= 0 || minimo_.cy <= 0) return {0, 0};
  // The DIP minimum is converted at the current DPI on each call, so it follows the window across
  // monitors.
  SIZE s = externo(minimo_.cx, minimo_.cy, dpiDe(hwnd_));
  return {s.cx, s.cy};
}

void JanelaWin::tamanho(int largura, int altura, DicaTamanho dica) {
  // A minimum is only recorded here; it takes effect on the next WM_GETMINMAXINFO.
  if (dica == DicaTamanho::minimo) {
    minimo_ = {largura, altura};
    return;
  }
  if (!hwnd_) return;
  UINT dpi = dpiDe(hwnd_);
  SIZE s = externo(largura, altura, dpi);
  RECT atual{};
  GetWindowRect(hwnd_, &atual);
  int x = atual.left, y = atual.top;
  if (opcoes_.centralizada) {
    MONITORINFO m{};
    m.cbSize = sizeof m;
    if (GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &m)) {
      const RECT& t = m.rcWork;
      // The window is centred in the work area of its nearest monitor. For example, a work area
      // 1920 wide and a window 1200 wide give x = left + 360. std::max keeps a larger window at
      // the top-left edge instead of a negative offset.
      x = t.left + std::max(0L, (t.right - t.left - s.cx) / 2);
      y = t.top + std::max(0L, (t.bottom - t.top - s.cy) / 2);
    }
  }
  // Without centring, the window keeps its current position and only its size changes.
  SetWindowPos(hwnd_, nullptr, x, y, s.cx, s.cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

void JanelaWin::definirHtml(const std::string& html) {
  if (pagina_) pagina_->carregarHtml(html);
}

void JanelaWin::injetar(const std::string& script) {
  if (pagina_)
    pagina_->injetar(script);
  else
    scripts_ += script;
}

void JanelaWin::rodar() {
  if (!hwnd_) return;
  ShowWindow(hwnd_, SW_SHOWNORMAL);
  UpdateWindow(hwnd_);
  SetForegroundWindow(hwnd_);
  // rodando_ tells terminar whether a loop exists to receive WM_QUIT. GetMessageW ends the loop on
  // WM_QUIT (0) or an error (-1).
  rodando_ = true;
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  rodando_ = false;
}

void JanelaWin::despachar(std::function<void()> f) {
  std::lock_guard l(mu_);
  // After destruir, new functions are silently dropped instead of being posted to a destroyed
  // window.
  if (fechada_) return;
  fila_.push_back(std::move(f));
  // One wake-up per function is harmless: each drains whatever is queued by then.
  PostMessageW(hwnd_, MSG_DESPACHAR, 0, 0);
}

void JanelaWin::esvaziarFila() {
  std::deque<std::function<void()>> agora;
  {
    std::lock_guard l(mu_);
    // The queue is swapped out under the lock, and the functions run without it. A function may
    // therefore call despachar itself; anything it queues waits for its own wake-up.
    agora.swap(fila_);
  }
  for (auto& f : agora) f();
}

void JanelaWin::terminar() {
  // With no running loop, nothing happens.
  if (rodando_) PostQuitMessage(0);
}

void JanelaWin::destruir() {
  if (!hwnd_) return;
  {
    std::lock_guard l(mu_);
    // The queue is closed before the page and window go, so no thread can post to the window once
    // it is torn down.
    fechada_ = true;
    fila_.clear();
  }
  if (pagina_) pagina_->fechar();
  pagina_.reset();
  HWND h = hwnd_;
  hwnd_ = nullptr;
  // Messages sent during DestroyWindow then reach DefWindowProcW instead of this half-destroyed
  // object.
  SetWindowLongPtrW(h, GWLP_USERDATA, 0);
  DestroyWindow(h);
}

LRESULT CALLBACK JanelaWin::procedimento(HWND h, UINT msg, WPARAM w, LPARAM l) {
  // This is null before criar sets it and after destruir clears it.
  auto* j = reinterpret_cast<JanelaWin*>(GetWindowLongPtrW(h, GWLP_USERDATA));
  return j ? j->tratar(msg, w, l) : DefWindowProcW(h, msg, w, l);
}

LRESULT JanelaWin::tratar(UINT msg, WPARAM w, LPARAM l) {
  switch (msg) {
    case MSG_DESPACHAR:
      esvaziarFila();
      return 0;
    case WM_GETMINMAXINFO: {
      POINT p = minimoExterno();
      // p.x is positive only when a minimum was set.
      if (p.x > 0) reinterpret_cast<MINMAXINFO*>(l)->ptMinTrackSize = p;
      return 0;
    }
    case WM_DPICHANGED: {
      // Windows suggests the rectangle that keeps the window's size in DIPs.
      const RECT* r = reinterpret_cast<const RECT*>(l);
      SetWindowPos(hwnd_, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    // The break lets DefWindowProcW see WM_SIZE as well.
    case WM_SIZE:
      if (pagina_) {
        RECT r;
        if (GetClientRect(hwnd_, &r)) pagina_->ajustar(r);
      }
      break;
    case WM_ACTIVATE:
      // Focus moves to the page only on activation, never on deactivation.
      if (LOWORD(w) != WA_INACTIVE && opcoes_.focoNaPagina && pagina_) pagina_->focar();
      break;
    case WM_CLOSE:
      // The window stays until destruir: shutdown runs first.
      terminar();
      // Returning 0 keeps DefWindowProcW from destroying the window.
      return 0;
  }
  return DefWindowProcW(hwnd_, msg, w, l);
}

}  // namespace varsolin::windows

namespace varsolin {

Resultado<std::shared_ptr<Janela>> criarJanela(const OpcoesJanela& o) {
  // Every failure is logged with its reason and returns one message for the user that carries
  // o.enderecoRuntime.
  auto semJanela = [&](const Erro& e) {
    logf("janela: %s", e.texto);
    return falha("Não consegui abrir a janela. Instale o Microsoft Edge WebView2 Runtime:\n" +
                 o.enderecoRuntime);
  };
  // WebView2 wants a single-threaded apartment on the window's thread.
  if (HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); FAILED(hr) && hr != RPC_E_CHANGED_MODE)
    return semJanela(erroDoSistema(int(hr)));
  auto j = windows::JanelaWin::criar(o);
  if (!j) return semJanela((j.error()));
  auto pagina = windows::abrirWebView2(**j, o);
  // The window is destroyed before the error returns, so it is not left behind without a page.
  if (!pagina) {
    (*j)->destruir();
    return semJanela(pagina.error());
  }
  (*j)->usarPagina(std::move(*pagina));
  return std::shared_ptr<Janela>(*j);
}

}  // namespace varsolin
