#pragma once
// The game client's executable as this platform names it.
#include <string_view>

namespace varsolin {

// Case-insensitive: "tibia", anything, then the client's file name ending the path.
extern const std::string_view PADRAO_CAMINHO_JOGO;

}  // namespace varsolin
