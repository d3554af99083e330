#pragma once
// Process-level facilities of the operating system.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/erro.h"

namespace varsolin {

// Base of the data folder: LOCALAPPDATA (Linux falls back to XDG_DATA_HOME, then
// ~/.local/share). Empty when none can be found.
std::filesystem::path pastaBaseDados();

// Takes the single-instance lock for the life of the process; false when another
// process holds it.
bool instanciaUnica();

// Start-up message box with the caption "Varsolin", OK and the warning icon;
// standard error when there is no display. Linux: shown by the window's process
// (started for it when there is none), since GTK never runs in the program itself.
void aviso(std::string_view texto);

// The privilege that protection needs and this process lacks, as the player's message
// naming it; empty when nothing is missing. Linux: CAP_NET_ADMIN, which the package gives
// the executable as a file capability (root has it too), and access to /dev/net/tun for
// the engine. Windows: the manifest already asks for administrator rights.
std::string privilegioQueFalta();

// Blocks until the process is asked to stop (Ctrl+C, SIGTERM).
void esperarPedidoDeSaida();

// The running executable's path as the OS reports it (Linux: /proc/self/exe, which
// the kernel has already resolved; Windows: GetModuleFileNameW).
Resultado<std::filesystem::path> caminhoExecutavel();

}  // namespace varsolin
