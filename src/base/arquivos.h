#pragma once
// Files and folders. Files are written whole (a temporary beside the target, then a
// rename) so that a reader never sees half a file; the bodies live in plataforma/<os>.
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/erro.h"

namespace varsolin {

namespace fs = std::filesystem;

// Writes the whole file with the given permissions (owner-only by default).
Resultado<> escreverArquivo(const fs::path& caminho, std::string_view dados, unsigned permissao = 0600);
Resultado<std::string> lerArquivo(const fs::path& caminho);
// Creates the folder and its missing parents, owner-only.
Resultado<> criarPastas(const fs::path& caminho);
// Renames, replacing the destination when it exists.
Resultado<> renomear(const fs::path& de, const fs::path& para);
Resultado<> apagarArquivo(const fs::path& caminho);
// Writes UTF-8 text to standard output or error: on a Windows console as UTF-16, which
// it shows whatever its code page; elsewhere (a pipe, a file, Linux) the bytes unchanged.
void escreverSaida(std::FILE* f, std::string_view texto);
// Opens for appending, creating the file owner-only; nullptr on failure.
std::FILE* abrirParaAcrescentar(const fs::path& caminho);

}  // namespace varsolin
