// WebView2 under the window: the loader DLL carried inside the program, the environment
// and the controller, and the page's transport (web messages in, ExecuteScript out).
#include "WebView2.h"

#include <objbase.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <span>
#include <type_traits>
#include <utility>

#include "base/arquivos.h"
#include "plataforma/windows/janela_win.h"
#include "plataforma/windows/utf16.h"

namespace varsolin {
// The loader DLL's bytes, embedded in the program; carregarLoader writes them out and compares the
// file on disk against them.
std::span<const unsigned char> carregadorWebView2();
}

namespace varsolin::windows {

namespace {

// A COM callback object around a function: the SDK's handlers each have one Invoke.
template <class I, class... A>
class Manipulador final : public I {
 public:
  // The interface ID is parsed once from its text form. QueryInterface answers only for it and for
  // IUnknown.
  Manipulador(const wchar_t* iid, std::function<HRESULT(A...)> f) : f_(std::move(f)) {
    IIDFromString(iid, &iid_);
  }
  // Any other interface gets a null pointer and E_NOINTERFACE, as COM requires.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** p) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *p = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *p = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++n_; }
  // The object deletes itself on the last Release. The count is atomic, so the runtime may add and
  // drop references from any thread.
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = --n_;
    if (n == 0) delete this;
    return n;
  }
  // The runtime's arguments go to the stored function unchanged, and its HRESULT goes back to the
  // runtime.
  HRESULT STDMETHODCALLTYPE Invoke(A... a) override { return f_(a...); }

 private:
  std::function<HRESULT(A...)> f_;
  IID iid_{};
  // The count starts at 1: whoever creates the object holds that reference and must Release it
  // once the runtime has taken its own.
  std::atomic<ULONG> n_{1};
};

// std::type_identity_t keeps a lambda from being used for deduction, so A... must be named
// explicitly. The result carries one reference owned by the caller.
template <class I, class... A>
I* manipulador(const wchar_t* iid, std::type_identity_t<std::function<HRESULT(A...)>> f) {
  return new Manipulador<I, A...>(iid, std::move(f));
}

// Releases a COM pointer at the end of its scope.
template <class T>
struct Com {
  T* p = nullptr;
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() {
    if (p) p->Release();
  }
  T* operator->() const { return p; }
  // Lets a getter such as get_Settings(&com) write into p directly; the destructor then releases
  // what it wrote.
  T** operator&() { return &p; }
};

using CriarAmbiente = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                               ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

// The loader DLL, extracted from the program into a folder the user can write: before
// loading it we hold it open without write or delete sharing (so it can be neither
// changed, replaced nor its folder renamed) and compare its bytes with the embedded
// ones; the loaded module must be that very file. Held for the life of the process.
Resultado<CriarAmbiente> carregarLoader(const std::filesystem::path& pasta) {
  // The mutex and the cache live for the process. A second call for the same folder returns the
  // cached function without touching the file again.
  static std::mutex mu;
  static std::map<std::filesystem::path, CriarAmbiente> carregados;  // one per folder; the program has one
  std::lock_guard l(mu);
  if (auto c = carregados.find(pasta); c != carregados.end()) return c->second;
  auto bytes = carregadorWebView2();
  const std::string_view esperado(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  auto caminho = pasta / "WebView2Loader.dll";

  // The file is opened with FILE_SHARE_READ only. The read asks for one byte more than expected,
  // so a longer file fails too: with 100 embedded bytes the buffer holds 101, and a 101-byte file
  // reads 101 and does not match. The loop ends on a read error or on end of file.
  auto abrirConferido = [&]() -> HANDLE {
    HANDLE h = CreateFileW(caminho.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    std::string lido(esperado.size() + 1, '\0');
    DWORD n = 0, total = 0;
    while (total < lido.size() && ReadFile(h, lido.data() + total, DWORD(lido.size() - total), &n, nullptr) &&
           n)
      total += n;
    if (std::string_view(lido.data(), total) != esperado) {
      CloseHandle(h);
      return nullptr;
    }
    return h;
  };

  // The first open tries what is already on disk. Only when it is missing or differs is the folder
  // created and the file written, then opened and checked once more.
  HANDLE h = abrirConferido();
  if (!h) {
    if (auto r = criarPastas(pasta); !r) return falha(envolver("criando " + pasta.string(), r.error()));
    if (auto r = escreverArquivo(caminho, esperado); !r)
      return falha(envolver("gravando " + caminho.string(), r.error()));
    h = abrirConferido();
    if (!h) return falha("o carregador do WebView2 gravado nao confere: " + caminho.string());
  }
  // Its own imports come from the system folder only.
  HMODULE m = LoadLibraryExW(caminho.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!m) {
    auto e = ultimoErroDoSistema();
    CloseHandle(h);
    return falha(envolver("carregando " + caminho.string(), e));
  }
  wchar_t doModulo[MAX_PATH * 4], doArquivo[MAX_PATH * 4];
  DWORD a = GetModuleFileNameW(m, doModulo, DWORD(std::size(doModulo)));
  DWORD b = GetFinalPathNameByHandleW(h, doArquivo, DWORD(std::size(doArquivo)), FILE_NAME_NORMALIZED);
  auto final = [](std::wstring s) {
    for (const wchar_t* p : {L"\\\\?\\UNC\\", L"\\\\?\\"})
      if (s.starts_with(p)) s.erase(0, wcslen(p));
    return s;
  };
  // TRUE makes the ordinal comparison ignore case, since Windows file names do. A mismatch unloads
  // the module and closes the file.
  if (a == 0 || b == 0 ||
      CompareStringOrdinal(final(doModulo).c_str(), -1, final(doArquivo).c_str(), -1, TRUE) != CSTR_EQUAL) {
    FreeLibrary(m);
    CloseHandle(h);
    return falha("o carregador do WebView2 carregado nao e o arquivo conferido: " + estreito(doModulo));
  }
  auto f = reinterpret_cast<CriarAmbiente>(
      reinterpret_cast<void*>(GetProcAddress(m, "CreateCoreWebView2EnvironmentWithOptions")));
  if (!f) return falha("CreateCoreWebView2EnvironmentWithOptions ausente no carregador");
  // The handle h is never closed from here on, so the checked file stays locked while the module
  // is in use.
  carregados[pasta] = f;  // module and handle stay for the process
  return f;
}

// Holds one reference each to the controller and to the WebView. fechar() closes the controller,
// releases both and nulls them, so the destructor's call after an explicit one does nothing.
class PaginaWebView2 final : public PaginaWeb {
 public:
  PaginaWebView2(ICoreWebView2Controller* c, ICoreWebView2* w) : controle_(c), web_(w) {}
  ~PaginaWebView2() override { fechar(); }

  void executar(const std::string& script) override {
    // With no completion handler the script's result is not awaited, and errors are not seen.
    if (web_) web_->ExecuteScript(largo(script).c_str(), nullptr);
  }
  // Registered for every future document, and also run once on the current one, which the
  // registration alone would miss.
  void injetar(const std::string& script) override {
    if (!web_) return;
    web_->AddScriptToExecuteOnDocumentCreated(largo(script).c_str(), nullptr);
    executar(script);
  }
  // Raises the one-time permission before navigating, so the NavigationStarting this causes is let
  // through.
  void carregarHtml(const std::string& html) override {
    if (!web_) return;
    navegando_ = true;
    web_->NavigateToString(largo(html).c_str());
  }
  void ajustar(const RECT& area) override {
    if (controle_) controle_->put_Bounds(area);
  }
  void focar() override {
    if (controle_) controle_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }
  void fechar() override {
    if (controle_) controle_->Close();
    if (web_) web_->Release();
    if (controle_) controle_->Release();
    web_ = nullptr;
    controle_ = nullptr;
  }
  // Only the page we load: links, redirects and other addresses go nowhere, so no
  // other content ever reaches the bound functions.
  bool permitirNavegacao() { return std::exchange(navegando_, false); }

 private:
  ICoreWebView2Controller* controle_;
  ICoreWebView2* web_;
  // A one-time pass: set by carregarHtml, consumed by the first permitirNavegacao.
  bool navegando_ = false;
};

// Gives the HRESULT as 8 hex digits followed by the system's text: E_FAIL gives "0x80004005 " and
// that text.
std::string hresult(HRESULT hr) {
  char c[16];
  std::snprintf(c, sizeof c, "0x%08lx", static_cast<unsigned long>(hr));
  return std::string(c) + " " + erroDoSistema(int(hr)).texto;
}

}  // namespace

// The loader lives in a "webview2" folder beside the data folder, which itself is created before
// the environment that uses it.
Resultado<std::unique_ptr<PaginaWeb>> abrirWebView2(JanelaWin& janela, const OpcoesJanela& o) {
  auto pasta = o.dados.parent_path() / "webview2";
  auto criar = carregarLoader(pasta);
  if (!criar) return falha(criar.error());
  if (auto r = criarPastas(o.dados); !r) return falha(envolver("criando " + o.dados.string(), r.error()));

  // Both steps complete through the window's message queue: pump it until they do.
  // Shared with the handlers, which the runtime may still call after a timeout.
  struct Criacao {
    bool pronto = false;
    HRESULT resultado = S_OK;
    ICoreWebView2Controller* controle = nullptr;
  };
  // Held by shared_ptr because the handlers keep their copy after this function has returned on a
  // time-out.
  auto estado = std::make_shared<Criacao>();
  HWND hwnd = janela.hwnd();
  // On success the controller gets its own AddRef, and that reference passes to this function
  // through estado.
  auto aoControle = manipulador<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                                ICoreWebView2Controller*>(L"{6c4819f3-c9b7-4260-8127-c9f5bde7f68c}",
                                                          [estado](HRESULT hr, ICoreWebView2Controller* c) {
                                                            if (estado->pronto)
                                                              return S_OK;  // too late: nobody waits any more
                                                            estado->resultado = hr;
                                                            if (SUCCEEDED(hr) && c) {
                                                              estado->controle = c;
                                                              c->AddRef();
                                                            }
                                                            estado->pronto = true;
                                                            return S_OK;
                                                          });
  // A successful environment goes straight on to creating the controller on the window. Only a
  // failure marks pronto here; otherwise aoControle does.
  auto aoAmbiente = manipulador<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                                ICoreWebView2Environment*>(
      L"{4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d}",
      [estado, hwnd, aoControle](HRESULT hr, ICoreWebView2Environment* amb) {
        if (estado->pronto) return S_OK;
        if (SUCCEEDED(hr) && amb) hr = amb->CreateCoreWebView2Controller(hwnd, aoControle);
        if (FAILED(hr) || !amb) {
          estado->resultado = FAILED(hr) ? hr : E_FAIL;
          estado->pronto = true;
        }
        return S_OK;
      });
  HRESULT hr = (*criar)(nullptr, o.dados.c_str(), nullptr, aoAmbiente);
  // When creation fails at once, no callback will come, so both handlers are released here with
  // the reference each was created with.
  if (FAILED(hr)) {
    aoAmbiente->Release();
    aoControle->Release();
    return falha("WebView2 indisponivel: " + hresult(hr));
  }
  // Up to 200 ms is spent waiting for any input, then the queue is drained, until both steps
  // finish or 60 s pass.
  auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!estado->pronto && std::chrono::steady_clock::now() < limite) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 200, QS_ALLINPUT);
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  }
  // Only this function's references are dropped; the runtime holds its own for as long as it may
  // still call the handlers.
  aoAmbiente->Release();
  aoControle->Release();
  if (!estado->pronto) {
    // Setting pronto makes any late callback return at once, so a controller that arrives after
    // the time-out is never kept.
    estado->pronto = true;
    return falha("WebView2 nao respondeu em 60 s");
  }
  if (FAILED(estado->resultado) || !estado->controle)
    return falha("WebView2 falhou: " + hresult(estado->resultado));
  ICoreWebView2Controller* controle = estado->controle;

  ICoreWebView2* web = nullptr;
  // The controller has no page, so it is closed and the reference taken by aoControle is released.
  if (HRESULT r = controle->get_CoreWebView2(&web); FAILED(r) || !web) {
    controle->Close();
    controle->Release();
    return falha("WebView2 sem pagina: " + hresult(r));
  }
  // The page now owns both references; every later return hands it on.
  auto pagina = std::make_unique<PaginaWebView2>(controle, web);

  Com<ICoreWebView2Settings> ajustes;
  // Dev tools follow the option; the default context menu and status bar are off; web messages are
  // on, since they are the page's only way in.
  if (SUCCEEDED(web->get_Settings(&ajustes)) && ajustes.p) {
    ajustes->put_AreDevToolsEnabled(o.ferramentas);
    ajustes->put_AreDefaultContextMenusEnabled(FALSE);
    ajustes->put_IsStatusBarEnabled(FALSE);
    ajustes->put_IsWebMessageEnabled(TRUE);
  }
  EventRegistrationToken t{};
  // The window and the page live together; the handlers go with the controller.
  auto* p = pagina.get();
  JanelaWin* j = &janela;
  auto* msg = manipulador<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                          ICoreWebView2WebMessageReceivedEventArgs*>(
      L"{57213f19-00e6-49fa-8e07-898ea01ecbd2}",
      [j](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* a) {
        LPWSTR texto = nullptr;
        // Only string messages are read: any other kind makes TryGetWebMessageAsString fail, and
        // the message is dropped. The text is freed before it is handed to the window.
        if (SUCCEEDED(a->TryGetWebMessageAsString(&texto)) && texto) {
          std::string s = estreito(texto);
          CoTaskMemFree(texto);
          j->receberMensagem(s);
        }
        return S_OK;
      });
  web->add_WebMessageReceived(msg, &t);
  // add_WebMessageReceived keeps its own reference, so the creation reference is dropped here, as
  // for the two handlers below.
  msg->Release();
  auto* nav = manipulador<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                          ICoreWebView2NavigationStartingEventArgs*>(
      L"{9adbe429-f36d-432b-9ddc-f8881fbd76e3}",
      [p](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* a) {
        // carregarHtml sets the pass, and its own navigation consumes it. A later link click or
        // redirect finds false and is cancelled.
        if (!p->permitirNavegacao()) a->put_Cancel(TRUE);
        return S_OK;
      });
  web->add_NavigationStarting(nav, &t);
  nav->Release();
  auto* nova = manipulador<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                           ICoreWebView2NewWindowRequestedEventArgs*>(
      L"{d4c185fe-c81c-4989-97af-2d3fa7ab5651}",
      [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* a) {
        // Marked handled with no new WebView supplied, so no popup window opens.
        a->put_Handled(TRUE);
        return S_OK;
      });
  web->add_NewWindowRequested(nova, &t);
  nova->Release();
  // Shown only once every handler is registered.
  controle->put_IsVisible(TRUE);
  return std::unique_ptr<PaginaWeb>(std::move(pagina));
}

}  // namespace varsolin::windows
