/*
 * Gives the case-insensitive pattern that a game executable's path must match.
 */
#include "plataforma/jogo.h"

namespace varsolin {
const std::string_view PADRAO_CAMINHO_JOGO = "(?i)tibia.*/client$";
}
