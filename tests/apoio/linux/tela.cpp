/*
 * Drives this Tela's Xvfb server by running xdotool and ImageMagick's import with DISPLAY set to
 * it, plus one direct Xlib connection that sends a close request. The process shares a single
 * Tela, created on first use.
 */
#include "apoio/linux/tela.h"

#include <X11/Xlib.h>

#include <cstdlib>

#include "apoio/tela_programa.h"

namespace teste {

std::string Tela::janela(const std::string& titulo, std::chrono::milliseconds limite) const {
  std::string id;
  esperarAte(
      [&] {
        // xdotool reads --name as a regular expression; the anchors require a match on the whole
        // title, and any regex characters in titulo keep their meaning.
        id = rodar({"xdotool", "search", "--onlyvisible", "--name", "^" + titulo + "$"},
                   {{"DISPLAY", display_}})
                 .saida;
        return !id.empty();
      },
      limite);
  // Several matches come back one per line, and only the first is kept.
  if (auto f = id.find('\n'); f != std::string::npos) id.resize(f);
  return id;
}

bool Tela::pedirFechamento(const std::string& janela) const {
  Display* d = XOpenDisplay(display_.c_str());
  if (!d) return false;
  XEvent e{};
  e.xclient.type = ClientMessage;
  // stoul throws on a window id that is not numeric, such as the empty result of janela after a
  // timeout.
  e.xclient.window = std::stoul(janela);
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  // A nonzero result only means the event was sent, not that the window closed.
  bool ok = XSendEvent(d, e.xclient.window, False, NoEventMask, &e) != 0;
  XFlush(d);
  XCloseDisplay(d);
  return ok;
}

bool Tela::fotografar(const std::string& janela, const std::string& arquivo) const {
  return rodar({"import", "-window", janela, arquivo}, {{"DISPLAY", display_}}).status == 0;
}

bool Tela::clicar(const std::string& janela, int x, int y) const {
  return rodar({"xdotool", "mousemove", "--sync", "--window", janela, std::to_string(x), std::to_string(y),
                "click", "1"},
               {{"DISPLAY", display_}})
             .status == 0;
}

bool Tela::mover(const std::string& janela, int x, int y) const {
  return rodar({"xdotool", "mousemove", "--sync", "--window", janela, std::to_string(x), std::to_string(y)},
               {{"DISPLAY", display_}})
             .status == 0;
}

bool Tela::rolar(const std::string& janela, int x, int y, int passos) const {
  // A negative passos selects button 4 and a positive one button 5, repeated |passos| times; for
  // example, -3 gives three button-4 clicks 100 ms apart.
  return rodar({"xdotool", "mousemove", "--sync", "--window", janela, std::to_string(x), std::to_string(y),
                "click", "--repeat", std::to_string(passos < 0 ? -passos : passos), "--delay", "100",
                passos < 0 ? "4" : "5"},
               {{"DISPLAY", display_}})
             .status == 0;
}

bool Tela::digitar(const std::string& texto) const {
  return rodar({"xdotool", "type", "--delay", "60", texto}, {{"DISPLAY", display_}}).status == 0;
}

bool Tela::tecla(const std::string& nome) const {
  return rodar({"xdotool", "key", nome}, {{"DISPLAY", display_}}).status == 0;
}

Tela& telaDoProcesso() {
  // A function-local static: Xvfb starts on the first call and is ended by Processo's destructor
  // when the program exits.
  static Tela t;
  return t;
}

bool usarTelaDoProcesso() {
  auto& t = telaDoProcesso();
  // WAYLAND_DISPLAY is removed so that a toolkit uses the X server instead of a Wayland session.
  if (!t.ok()) return false;
  ::setenv("DISPLAY", t.display().c_str(), 1);
  ::unsetenv("WAYLAND_DISPLAY");
  return true;
}

bool janelaAbre() { return true; }

// Calling this starts Xvfb if it has not started yet; the display is empty if it failed to start.
std::map<std::string, std::string> varsDaTela() { return {{"DISPLAY", telaDoProcesso().display()}}; }

}  // namespace teste
