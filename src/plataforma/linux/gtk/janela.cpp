// The window shell on Linux: GTK 3 with one WebKitGTK view. Calls from the page arrive
// through a script message handler; answers go back by evaluating a script.
#include "plataforma/janela.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <span>

#include "base/arquivos.h"
#include "base/log.h"

namespace varsolin {

std::span<const unsigned char> iconeEmbutido();

namespace {

constexpr const char* CANAL = "varsolin";
// The page's first load has this address; the view goes nowhere else.
constexpr const char* ENDERECO_PAGINA = "about:blank";

class JanelaGtk;

// SIGINT and SIGTERM end the loop like the close button, so shutdown still runs. Watched
// from the start of the window's creation: a request that comes before the loop runs
// is kept and ends the loop as soon as it starts.
struct Vigias {
  Vigias() {
    for (int i = 0; i < 2; i++) ids[i] = g_unix_signal_add(i ? SIGINT : SIGTERM, aoSinal, this);
  }
  ~Vigias() {
    for (auto id : ids) g_source_remove(id);
  }
  static gboolean aoSinal(gpointer eu);
  guint ids[2] = {};
  bool pedido = false;
  JanelaGtk* janela = nullptr;
};

class JanelaGtk final : public Janela {
 public:
  JanelaGtk(const OpcoesJanela& o, GtkWidget* janela, WebKitWebView* web, std::unique_ptr<Vigias> v)
      : janela_(janela), web_(web), vigias_(std::move(v)) {
    vigias_->janela = this;
    g_signal_connect(webkit_web_view_get_user_content_manager(web_), "script-message-received::varsolin",
                     G_CALLBACK(aoReceber), this);
    g_signal_connect(web_, "decide-policy", G_CALLBACK(aoDecidir), nullptr);
    g_signal_connect(janela_, "delete-event", G_CALLBACK(aoFechar), this);
    if (o.focoNaPagina) g_signal_connect(janela_, "notify::is-active", G_CALLBACK(aoAtivar), web_);
    injetar(Ligacoes::scriptBase("function (t) { window.webkit.messageHandlers.varsolin.postMessage(t); }"));
  }
  ~JanelaGtk() override {
    if (janela_) gtk_widget_destroy(janela_);
  }
  bool rodando() const { return rodando_; }

  void tamanho(int largura, int altura, DicaTamanho dica) override {
    if (!janela_) return;
    if (dica == DicaTamanho::minimo) {
      GdkGeometry g{};
      g.min_width = largura;
      g.min_height = altura;
      gtk_window_set_geometry_hints(GTK_WINDOW(janela_), nullptr, &g, GDK_HINT_MIN_SIZE);
    } else {
      gtk_window_set_default_size(GTK_WINDOW(janela_), largura, altura);
      gtk_window_resize(GTK_WINDOW(janela_), largura, altura);
    }
  }

  void definirHtml(const std::string& html) override {
    if (web_) webkit_web_view_load_html(web_, html.c_str(), ENDERECO_PAGINA);
  }

  void rodar() override {
    if (!janela_) return;
    gtk_widget_show_all(janela_);
    rodando_ = true;
    // A request to stop that came before the loop: the watch has already fired.
    if (!vigias_->pedido) gtk_main();
    rodando_ = false;
  }

  void despachar(std::function<void()> f) override {
    // g_idle_add always reaches the loop's thread (g_main_context_invoke would run f on
    // the caller before the loop runs).
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(f)),
        [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  }

  void terminar() override {
    if (rodando_) gtk_main_quit();
  }

  void destruir() override {
    if (!janela_) return;
    gtk_widget_destroy(janela_);
    janela_ = nullptr;
    web_ = nullptr;
    vigias_.reset();
  }

 protected:
  void injetar(const std::string& script) override {
    if (!web_) return;
    auto* s = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(web_), s);
    webkit_user_script_unref(s);
    avaliar(script);
  }

 private:
  void avaliar(const std::string& script) {
    if (web_)
      webkit_web_view_evaluate_javascript(web_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                          nullptr);
  }

  static void aoReceber(WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer eu) {
    auto* j = static_cast<JanelaGtk*>(eu);
    JSCValue* v = webkit_javascript_result_get_js_value(r);
    if (!jsc_value_is_string(v)) return;
    gchar* texto = jsc_value_to_string(v);
    std::string resposta = j->ligacoes.receber(texto);
    g_free(texto);
    if (!resposta.empty()) j->avaliar(resposta);
  }

  // Only our own page: links, redirects and new windows go nowhere, so no other
  // content ever reaches the bound functions.
  static gboolean aoDecidir(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType tipo,
                            gpointer) {
    if (tipo == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    if (tipo == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      auto* acao =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(acao));
      if (uri && g_strcmp0(uri, ENDERECO_PAGINA) == 0) return FALSE;
    }
    webkit_policy_decision_ignore(d);
    return TRUE;
  }

  static gboolean aoFechar(GtkWidget*, GdkEvent*, gpointer eu) {
    static_cast<JanelaGtk*>(eu)->terminar();
    return TRUE;  // the window stays until destruir
  }

  static void aoAtivar(GObject* janela, GParamSpec*, gpointer web) {
    if (gtk_window_is_active(GTK_WINDOW(janela))) gtk_widget_grab_focus(GTK_WIDGET(web));
  }

  GtkWidget* janela_;
  WebKitWebView* web_;
  bool rodando_ = false;
  std::unique_ptr<Vigias> vigias_;
};

gboolean Vigias::aoSinal(gpointer eu) {
  auto* v = static_cast<Vigias*>(eu);
  v->pedido = true;
  if (v->janela) v->janela->terminar();
  return G_SOURCE_CONTINUE;
}

// The program's icon at the sizes a desktop asks for, from the embedded drawing.
GList* icones() {
  auto bytes = iconeEmbutido();
  GdkPixbufLoader* l = gdk_pixbuf_loader_new();
  GList* lista = nullptr;
  if (gdk_pixbuf_loader_write(l, bytes.data(), bytes.size(), nullptr) &&
      gdk_pixbuf_loader_close(l, nullptr)) {
    if (GdkPixbuf* grande = gdk_pixbuf_loader_get_pixbuf(l)) {
      for (int tam : {256, 64, 48, 32, 16})
        lista = g_list_append(lista, gdk_pixbuf_scale_simple(grande, tam, tam, GDK_INTERP_BILINEAR));
    }
  } else {
    gdk_pixbuf_loader_close(l, nullptr);
  }
  g_object_unref(l);
  return lista;
}

}  // namespace

Resultado<std::shared_ptr<Janela>> criarJanela(const OpcoesJanela& o) {
  auto vigias = std::make_unique<Vigias>();
  if (!gtk_init_check(nullptr, nullptr))
    return falha(
        "Não consegui abrir a janela. Não há tela gráfica disponível: confira se o Varsolin foi aberto "
        "dentro da sessão gráfica (variável DISPLAY ou WAYLAND_DISPLAY).");
  if (auto r = criarPastas(o.dados); !r)
    return falha("Não consegui abrir a janela. Não consegui criar a pasta " + o.dados.string() + ": " +
                 r.error().texto);

  // A steady caret: drawn on the CPU, each blink repaints the whole view, twice a second
  // for as long as the login screen waits.
  g_object_set(gtk_settings_get_default(), "gtk-cursor-blink", FALSE, nullptr);
  auto dados = (o.dados / "dados").string();
  auto cache = (o.dados / "cache").string();
  WebKitWebsiteDataManager* gerente = webkit_website_data_manager_new(
      "base-data-directory", dados.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* contexto = webkit_web_context_new_with_website_data_manager(gerente);
  g_object_unref(gerente);
  webkit_web_context_set_cache_model(contexto, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitUserContentManager* conteudo = webkit_user_content_manager_new();
  auto* web = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", contexto, "user-content-manager", conteudo, nullptr));
  g_object_unref(contexto);
  g_object_unref(conteudo);
  if (!web) return falha("Não consegui abrir a janela. O WebKitGTK não conseguiu criar a página.");
  if (!webkit_user_content_manager_register_script_message_handler(conteudo, CANAL)) {
    g_object_ref_sink(web);
    g_object_unref(web);
    return falha("Não consegui abrir a janela. O WebKitGTK recusou a ligação com a página.");
  }

  WebKitSettings* ajustes = webkit_web_view_get_settings(web);
  webkit_settings_set_enable_developer_extras(ajustes, o.ferramentas);
  webkit_settings_set_enable_write_console_messages_to_stdout(ajustes, FALSE);
  // A small page with no animation: drawing on the CPU saves the GPU process's memory
  // and works on every X server (Xvfb, remote desktops).
  webkit_settings_set_hardware_acceleration_policy(ajustes, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  GtkWidget* janela = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (o.pai) gtk_window_set_transient_for(GTK_WINDOW(janela), GTK_WINDOW(o.pai));
  gtk_window_set_title(GTK_WINDOW(janela), o.titulo.c_str());
  gtk_window_set_default_size(GTK_WINDOW(janela), o.largura, o.altura);
  if (o.centralizada) gtk_window_set_position(GTK_WINDOW(janela), GTK_WIN_POS_CENTER);
  if (GList* lista = icones()) {
    gtk_window_set_icon_list(GTK_WINDOW(janela), lista);
    g_list_free_full(lista, g_object_unref);
  }
  gtk_container_add(GTK_CONTAINER(janela), GTK_WIDGET(web));
  return std::make_shared<JanelaGtk>(o, janela, web, std::move(vigias));
}

}  // namespace varsolin
