#pragma once
// Swapping the running executable for a downloaded one, and the clean-up after the
// restart. At every step a working program stays at the executable's path: the old
// one (moved back on failure) or the whole new one, never a partial file.
#include <chrono>
#include <filesystem>
#include <functional>

#include "base/erro.h"

namespace varsolin {

// "<executable>.antigo": where the previous executable waits to be removed.
std::filesystem::path caminhoAntigo(const std::filesystem::path& executavel);

// Renames, replacing the destination; when that fails (another file system), copies
// the whole file into a temporary beside the destination (0755), renames it in and
// deletes the source, ignoring a failure of that deletion.
Resultado<> moverArquivo(const std::filesystem::path& de, const std::filesystem::path& para);

// Puts the new file at the executable's path (symbolic links resolved when possible),
// keeping the old one as ".antigo"; an earlier ".antigo" is deleted first. On failure
// the old executable is back at its path. Returns the path now holding the new one.
Resultado<std::filesystem::path> trocarExecutavel(const std::filesystem::path& novo,
                                                  const std::filesystem::path& executavel);

// After the new executable failed to start: the ".antigo" file goes back to the path,
// replacing the new one in one step.
Resultado<> desfazerTroca(const std::filesystem::path& executavel);

// Deletes "<executable>.antigo": up to 20 attempts a second apart (the old process may
// still hold it); a missing file ends it at once. The sleep is a parameter for tests.
void limparAntigo(const std::filesystem::path& executavel,
                  const std::function<void(std::chrono::milliseconds)>& dormir);
// The same for the running executable (start-up's background task after an update).
void limparAntigo();

}  // namespace varsolin
