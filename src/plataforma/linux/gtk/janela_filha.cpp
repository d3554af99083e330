// The window's process: no capability, the real GTK shell, and the program's frames.
// Page calls go to the program and wait for its answer, as they ran on the window's
// thread before; frames the program sends meanwhile are handled in order.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <exception>

#include "base/texto.h"
#include "plataforma/janela.h"
#include "plataforma/linux/janela_separada.h"
#include "plataforma/linux/quadros.h"

namespace varsolin::linux_ {

namespace {

struct Filha {
  int fd = -1;
  bool semPrivilegio = false;
  std::shared_ptr<Janela> janela;
  bool rodando = false;
  bool fimPedido = false;  // the program ended the loop ('X')
};
Filha filha;

Resultado<JsonOrdenado> chamar(const std::string& nome, const JsonOrdenado& args);

[[noreturn]] void partir() { ::_exit(0); }

void enviar(char tipo, std::string_view dados) {
  if (!enviarQuadro(filha.fd, tipo, dados)) partir();
}

Quadro ler() {
  auto q = lerQuadro(filha.fd, LIMITE_DO_PROGRAMA);
  if (!q) partir();  // the program is gone
  return std::move(*q);
}

// A start-up message in GTK's message box with the warning icon; false when it cannot
// show one (no display, or a capability left), and the program prints it instead.
bool mostrar(const std::string& texto) {
  if (!filha.semPrivilegio || !gtk_init_check(nullptr, nullptr)) return false;
  GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_OK, "%s",
                                        texto.c_str());
  gtk_window_set_title(GTK_WINDOW(d), "Varsolin");
  gtk_window_set_position(GTK_WINDOW(d), GTK_WIN_POS_CENTER);
  // GTK 3 themes hide the message type's icon; show the warning icon ourselves.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(d),
                               gtk_image_new_from_icon_name("dialog-warning", GTK_ICON_SIZE_DIALOG));
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_widget_show_all(d);
  gtk_dialog_run(GTK_DIALOG(d));
  gtk_widget_destroy(d);
  while (gtk_events_pending()) gtk_main_iteration();
  return true;
}

// Frames that may come at any time.
void tratar(const Quadro& q) {
  switch (q.tipo) {
    case 'T':
      if (!filha.janela) break;
      try {
        auto j = JsonOrdenado::parse(q.dados);
        filha.janela->tamanho(j.at("largura").get<int>(), j.at("altura").get<int>(),
                              j.at("minimo").get<bool>() ? DicaTamanho::minimo : DicaTamanho::nenhuma);
      } catch (const std::exception&) {
      }
      break;
    case 'V':
      if (filha.janela)
        filha.janela->vincular(q.dados,
                               [nome = q.dados](const JsonOrdenado& args) { return chamar(nome, args); });
      break;
    case 'H':
      if (filha.janela) filha.janela->definirHtml(q.dados);
      break;
    case 'X':
      filha.fimPedido = true;
      if (filha.rodando && filha.janela) filha.janela->terminar();
      break;
    case 'M':
      enviar('m', mostrar(q.dados) ? "" : "-");
      break;
    case 'D':
      if (filha.janela) filha.janela->destruir();
      partir();
    default:
      break;
  }
}

// A page call, run by the program; the page waits as it did for a function run here.
Resultado<JsonOrdenado> chamar(const std::string& nome, const JsonOrdenado& args) {
  if (filha.fimPedido) return falha("a janela está fechando");
  auto texto = jsonTexto(JsonOrdenado{{"nome", nome}, {"args", args}}, false);
  // The program takes nothing larger; the call fails here instead of the window.
  if (texto.size() > LIMITE_DA_JANELA) return falha("argumentos grandes demais");
  enviar('C', texto);
  for (;;) {
    auto q = ler();
    if (q.tipo == 'r') {
      auto r = lerJson<JsonOrdenado>(q.dados);
      if (!r || !r->is_object()) return falha("resposta ilegível do programa");
      if (r->value("ok", false)) return r->value("valor", JsonOrdenado());
      return falha(r->value("erro", std::string("erro")));
    }
    tratar(q);
    if (filha.fimPedido) return falha("a janela está fechando");
  }
}

void criar(const std::string& dados) {
  if (filha.janela) return enviar('a', "Não consegui abrir a janela. Ela já está aberta.");
  if (!filha.semPrivilegio)
    return enviar('a',
                  "Não consegui abrir a janela. Não consegui tirar as permissões do processo da janela.");
  OpcoesJanela o;
  try {
    auto j = JsonOrdenado::parse(dados);
    o.ferramentas = j.at("ferramentas").get<bool>();
    o.dados = j.at("dados").get<std::string>();
    o.focoNaPagina = j.at("focoNaPagina").get<bool>();
    o.titulo = j.at("titulo").get<std::string>();
    o.largura = j.at("largura").get<int>();
    o.altura = j.at("altura").get<int>();
    o.icone = j.at("icone").get<int>();
    o.centralizada = j.at("centralizada").get<bool>();
    o.enderecoRuntime = j.at("enderecoRuntime").get<std::string>();
  } catch (const std::exception& e) {
    return enviar('a', std::string("Não consegui abrir a janela. ") + e.what());
  }
  auto j = criarJanela(o);
  if (!j) return enviar('a', j.error().texto);
  filha.janela = *j;
  enviar('a', "");
}

gboolean aoQuadro(gint, GIOCondition, gpointer) {
  auto q = ler();
  if (q.tipo != 'r') tratar(q);  // an answer nobody waits for is dropped
  return G_SOURCE_CONTINUE;
}

void rodar() {
  if (!filha.janela) return;
  filha.fimPedido = false;
  guint vigia = g_unix_fd_add(filha.fd, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), aoQuadro, nullptr);
  filha.rodando = true;
  filha.janela->rodar();
  filha.rodando = false;
  g_source_remove(vigia);
  // Closed here (the player, or a signal to this process): the program ends its loop.
  if (!filha.fimPedido) enviar('F', "");
}

}  // namespace

void servirJanela(int socket) {
  // A terminal's Ctrl+C reaches the whole process group: the program ends the window
  // after its own shutdown, not this process on its own.
  ::signal(SIGINT, SIG_IGN);
  // Tied to the program's life whoever started it; the socket's end also tells.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // Started from an in-memory file, it would be named by its descriptor in ps and top.
  ::prctl(PR_SET_NAME, "varsolin-janela");
  filha.fd = socket;
  filha.semPrivilegio = soltarCapacidades();
  // The display is readied while the program starts its core, so the window comes sooner;
  // without one, the window's creation says so later.
  if (filha.semPrivilegio) gtk_init_check(nullptr, nullptr);
  for (;;) {
    auto q = ler();
    if (q.tipo == 'A')
      criar(q.dados);
    else if (q.tipo == 'R')
      rodar();
    else
      tratar(q);
  }
}

}  // namespace varsolin::linux_
