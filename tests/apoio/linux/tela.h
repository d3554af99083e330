#pragma once
// An X server of the test's own (Xvfb), never the session's display. The display
// number comes from the pid, skipping numbers whose lock file exists.
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "apoio/processo.h"

namespace teste {

class Tela {
 public:
  Tela() {
    for (int i = 0; i < 40 && !ok_; i++) {
      int n = 200 + (::getpid() * 7 + i) % 5000;
      std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
      if (std::filesystem::exists(lock)) continue;
      display_ = ":" + std::to_string(n);
      auto socket = "/tmp/.X11-unix/X" + std::to_string(n);
      xvfb_ = std::make_unique<Processo>(
          std::vector<std::string>{"Xvfb", display_, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
      ok_ = esperarAte([&] { return std::filesystem::exists(socket) || !xvfb_->vivo(); }) && xvfb_->vivo();
      if (!ok_) xvfb_.reset();
    }
  }
  bool ok() const { return ok_; }
  // ":n"
  const std::string& display() const { return display_; }

  // The first visible window whose title is exactly titulo, waiting up to limite;
  // empty when none shows up.
  std::string janela(const std::string& titulo,
                     std::chrono::milliseconds limite = std::chrono::seconds(20)) const;
  // Asks the window to close as a window manager does when the user clicks its close
  // button (WM_DELETE_WINDOW).
  bool pedirFechamento(const std::string& janela) const;
  // Saves a picture of the window (PNG).
  bool fotografar(const std::string& janela, const std::string& arquivo) const;

  // A player's hands (xdotool): a left click at (x, y) of the window, in its pixels; the
  // pointer moved there (away from a button, whose tooltip would hide part of it); the
  // mouse wheel there (positive: down); text typed into the focused field; one key
  // by its X name ("Return").
  bool clicar(const std::string& janela, int x, int y) const;
  bool mover(const std::string& janela, int x, int y) const;
  bool rolar(const std::string& janela, int x, int y, int passos) const;
  bool digitar(const std::string& texto) const;
  bool tecla(const std::string& nome) const;

 private:
  std::unique_ptr<Processo> xvfb_;  // ended by its destructor
  std::string display_;
  bool ok_ = false;
};

// One X server for the whole test process (GTK opens its display once).
Tela& telaDoProcesso();
// Points this process's DISPLAY at it; false when it did not start.
bool usarTelaDoProcesso();

}  // namespace teste
