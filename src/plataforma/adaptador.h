#pragma once
// The engine's virtual adapter, as the operating system sees it.
#include <string_view>

namespace varsolin {

// The engine's virtual adapter: never one of the player's links.
inline constexpr std::string_view NOME_ADAPTADOR = "Quendrix";

// Whether a network adapter named exactly so exists and is up.
bool adaptadorLigado(std::string_view nome);

// Removes the virtual adapter that an earlier engine run left behind, logging each step
// it takes; does nothing when there is none. Windows finds the device by its instance
// path, phantoms included; Linux deletes the link with the adapter's name.
void removerAdaptadorQueSobrou(std::string_view nome, std::string_view caminhoDispositivo);

}  // namespace varsolin
