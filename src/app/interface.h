#pragma once
// The window of a normal start: the page, its eleven bound functions, the snapshot
// they poll, fecharJanela and the wake-up tick.
#include <memory>

#include "app/app.h"
#include "base/erro.h"
#include "plataforma/janela.h"

namespace varsolin {

// The options of the program's window; its web data live in "janela" of the data folder.
OpcoesJanela opcoesDaJanela(const std::filesystem::path& pasta);

// Binds the page's functions in their order, sets fecharJanela, loads the page and
// starts the wake-up tick.
void prepararJanela(const std::shared_ptr<Janela>& janela, const std::shared_ptr<App>& app);

// Creates the window, runs it until it is closed, then shuts the system down and
// destroys the window. The error, when the window cannot be created, is the sentence
// for the player.
Resultado<> rodarJanela(const std::shared_ptr<App>& app);

// The page: one HTML document built into the program.
std::string pagina();

}  // namespace varsolin
