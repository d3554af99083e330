// The Windows window without a web engine: its dispatch queue, its size rules and the
// binding glue between the page's messages and the scripts that answer them. WebView2
// itself is replaced by a page that records what the window asks of it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "apoio/processo.h"
#include "base/arquivos.h"
#include "plataforma/windows/janela_win.h"

namespace varsolin {
std::span<const unsigned char> carregadorWebView2();
}

using namespace varsolin;
using varsolin::windows::JanelaWin;

namespace {

struct Registro {
  std::vector<std::string> executados, injetados, html;
  std::vector<RECT> areas;
  int focos = 0, fechamentos = 0;
};

class PaginaGravada final : public windows::PaginaWeb {
 public:
  explicit PaginaGravada(Registro& r) : r_(r) {}
  void executar(const std::string& s) override { r_.executados.push_back(s); }
  void injetar(const std::string& s) override { r_.injetados.push_back(s); }
  void carregarHtml(const std::string& h) override { r_.html.push_back(h); }
  void ajustar(const RECT& a) override { r_.areas.push_back(a); }
  void focar() override { r_.focos++; }
  void fechar() override { r_.fechamentos++; }

 private:
  Registro& r_;
};

// wine without a display has no desktop for top-level windows: there the window is
// message-only (same class, procedure and queue), which shows everything but placement.
bool semDesktop() {
  HWND h = CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                           nullptr);
  if (h) DestroyWindow(h);
  return !h;
}

OpcoesJanela opcoes() {
  OpcoesJanela o;
  static const bool soMensagens = semDesktop();
  if (soMensagens) o.pai = HWND_MESSAGE;
  o.titulo = "Varsolin";
  o.largura = 1000;
  o.altura = 720;
  return o;
}

std::shared_ptr<JanelaWin> criar(const OpcoesJanela& o = opcoes()) {
  auto j = JanelaWin::criar(o);
  EXPECT_TRUE(j) << (j ? "" : j.error().texto);
  return j ? *j : nullptr;
}

}  // namespace

TEST(JanelaWindows, DespachoDeVariasThreadsRodaNaThreadDaJanelaEmOrdem) {
  auto j = criar();
  ASSERT_TRUE(j);
  const DWORD dona = GetCurrentThreadId();
  constexpr int THREADS = 4, CADA = 200;
  std::atomic<int> foraDaDona{0};
  std::vector<std::vector<int>> vistos(THREADS);
  int total = 0;
  std::vector<std::thread> ts;
  for (int t = 0; t < THREADS; t++)
    ts.emplace_back([&, t] {
      for (int i = 0; i < CADA; i++)
        j->despachar([&, t, i] {
          if (GetCurrentThreadId() != dona) foraDaDona++;
          vistos[t].push_back(i);
          if (++total == THREADS * CADA) j->terminar();
        });
    });
  j->rodar();  // returns only when the last function ended the loop
  for (auto& t : ts) t.join();
  EXPECT_EQ(total, THREADS * CADA);
  EXPECT_EQ(foraDaDona, 0);
  for (auto& v : vistos) {
    ASSERT_EQ(v.size(), size_t(CADA));
    for (int i = 0; i < CADA; i++) EXPECT_EQ(v[i], i) << "each thread's functions run in the order sent";
  }
  j->destruir();
}

TEST(JanelaWindows, FecharTerminaOLacoEAJanelaFicaAteDestruir) {
  auto j = criar();
  ASSERT_TRUE(j);
  HWND h = j->hwnd();
  std::thread([h] { PostMessageW(h, WM_CLOSE, 0, 0); }).join();
  j->rodar();
  EXPECT_TRUE(IsWindow(h)) << "shutdown runs before the window goes";
  j->destruir();
  EXPECT_FALSE(IsWindow(h));
  // After destruir a dispatch is dropped, never run, and never fails.
  bool rodou = false;
  std::thread([&] { j->despachar([&] { rodou = true; }); }).join();
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  EXPECT_FALSE(rodou);
}

TEST(JanelaWindows, TerminarForaDoLacoNaoEncerraOProximo) {
  auto j = criar();
  ASSERT_TRUE(j);
  j->terminar();  // no loop yet: nothing to end
  int n = 0;
  j->despachar([&] { n++; });
  j->despachar([&] { j->terminar(); });
  j->rodar();
  EXPECT_EQ(n, 1);
  j->destruir();
}

TEST(JanelaWindows, TamanhoCentradoEMinimoPeloDpi) {
  auto j = criar();
  ASSERT_TRUE(j);
  UINT dpi = GetDpiForWindow(j->hwnd());
  if (dpi == 0) dpi = USER_DEFAULT_SCREEN_DPI;
  RECT c{};
  ASSERT_TRUE(GetClientRect(j->hwnd(), &c));
  EXPECT_EQ(c.right - c.left, MulDiv(1000, int(dpi), 96));
  EXPECT_EQ(c.bottom - c.top, MulDiv(720, int(dpi), 96));

  RECT w{};
  ASSERT_TRUE(GetWindowRect(j->hwnd(), &w));
  MONITORINFO m{};
  m.cbSize = sizeof m;
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(j->hwnd(), MONITOR_DEFAULTTONEAREST), &m));
  const RECT& t = m.rcWork;
  if (t.right - t.left >= w.right - w.left) {
    EXPECT_LE(std::abs((w.left - t.left) - (t.right - w.right)), 1) << "centred across";
    EXPECT_LE(std::abs((w.top - t.top) - (t.bottom - w.bottom)), 1) << "centred down";
  }

  // No minimum until one is given; then the outer size whose client area is 480×560.
  MINMAXINFO mm{};
  SendMessageW(j->hwnd(), WM_GETMINMAXINFO, 0, LPARAM(&mm));
  EXPECT_EQ(mm.ptMinTrackSize.x, 0);
  j->tamanho(480, 560, DicaTamanho::minimo);
  mm = {};
  SendMessageW(j->hwnd(), WM_GETMINMAXINFO, 0, LPARAM(&mm));
  RECT esperado{0, 0, MulDiv(480, int(dpi), 96), MulDiv(560, int(dpi), 96)};
  AdjustWindowRectExForDpi(&esperado, WS_OVERLAPPEDWINDOW, FALSE, 0, dpi);
  EXPECT_EQ(mm.ptMinTrackSize.x, esperado.right - esperado.left);
  EXPECT_EQ(mm.ptMinTrackSize.y, esperado.bottom - esperado.top);
  EXPECT_GT(mm.ptMinTrackSize.x, MulDiv(480, int(dpi), 96) - 1);
  j->destruir();
}

TEST(JanelaWindows, LigacaoPorMensagensDaPagina) {
  auto j = criar();
  ASSERT_TRUE(j);
  // A name bound before the page exists reaches it after the binding script.
  j->vincular("somar", funcaoLigada([](int a, int b) { return a + b; }));
  Registro r;
  j->usarPagina(std::make_unique<PaginaGravada>(r));
  ASSERT_EQ(r.injetados.size(), 2u);
  EXPECT_EQ(r.injetados[0], Ligacoes::scriptBase(windows::ENVIO_WEBVIEW2));
  EXPECT_EQ(r.injetados[1], Ligacoes::scriptNome("somar"));
  ASSERT_FALSE(r.areas.empty()) << "the page fills the window from the start";
  RECT c{};
  GetClientRect(j->hwnd(), &c);
  EXPECT_EQ(r.areas.back().right, c.right);
  EXPECT_EQ(r.areas.back().bottom, c.bottom);

  // A name bound later goes straight to the page.
  j->vincular("falhar", [](const JsonOrdenado&) -> Resultado<JsonOrdenado> { return falha("Não deu."); });
  ASSERT_EQ(r.injetados.size(), 3u);
  EXPECT_EQ(r.injetados[2], Ligacoes::scriptNome("falhar"));

  struct Caso {
    const char* mensagem;
    const char* resposta;  // empty: no answer
  } casos[] = {
      {R"({"id":1,"nome":"somar","args":[2,3]})",
       R"(window.__varsolin.responder({"id":1,"ok":true,"valor":5});)"},
      {R"({"id":2,"nome":"falhar","args":[]})",
       R"(window.__varsolin.responder({"id":2,"ok":false,"erro":"Não deu."});)"},
      {R"({"id":3,"nome":"sumir","args":[]})",
       R"(window.__varsolin.responder({"id":3,"ok":false,"erro":"funcao desconhecida: sumir"});)"},
      {"não é JSON", ""},
  };
  for (auto& c : casos) {
    r.executados.clear();
    j->receberMensagem(c.mensagem);
    if (*c.resposta) {
      ASSERT_EQ(r.executados.size(), 1u) << c.mensagem;
      EXPECT_EQ(r.executados[0], c.resposta);
    } else {
      EXPECT_TRUE(r.executados.empty()) << c.mensagem;
    }
  }

  j->definirHtml("<p>olá</p>");
  EXPECT_EQ(r.html, std::vector<std::string>{"<p>olá</p>"});

  // Resizing the window resizes the page; activation hands it the focus.
  SetWindowPos(j->hwnd(), nullptr, 0, 0, 700, 650, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
  GetClientRect(j->hwnd(), &c);
  EXPECT_EQ(r.areas.back().right, c.right);
  EXPECT_EQ(r.areas.back().bottom, c.bottom);
  SendMessageW(j->hwnd(), WM_ACTIVATE, WA_ACTIVE, 0);
  EXPECT_GE(r.focos, 1);

  j->destruir();
  EXPECT_EQ(r.fechamentos, 1);
}

// Under wine the loader loads and finds no runtime: the player's message, with the
// download address, and the loader on disk is the embedded one whatever was there.
TEST(JanelaWindows, SemRuntimeAMensagemDoWebView2) {
  if (!teste::sobWine()) GTEST_SKIP() << "only wine is known to lack the WebView2 runtime";
  auto embutido = carregadorWebView2();
  const std::string esperado(reinterpret_cast<const char*>(embutido.data()), embutido.size());
  ASSERT_GT(esperado.size(), 1000u);
  for (const char* antes : {"", "MZ de outro programa"}) {
    teste::PastaTemporaria p;
    auto dll = std::filesystem::path(p.caminho()) / "webview2" / "WebView2Loader.dll";
    if (*antes) {
      ASSERT_TRUE(criarPastas(dll.parent_path()));
      ASSERT_TRUE(escreverArquivo(dll, antes));
    }
    auto o = opcoes();
    o.dados = std::filesystem::path(p.caminho()) / "janela";
    o.enderecoRuntime = "https://exemplo.invalid/webview2";
    auto j = criarJanela(o);
    ASSERT_FALSE(j) << antes;
    EXPECT_EQ(j.error().texto,
              "Não consegui abrir a janela. Instale o Microsoft Edge WebView2 "
              "Runtime:\nhttps://exemplo.invalid/webview2");
    EXPECT_EQ(lerArquivo(dll).value_or(""), esperado) << "file before: \"" << antes << "\"";
  }
}
