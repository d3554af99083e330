/*
 * Checks that a path is reachable by its owner alone: a directory must be exactly 0700, anything
 * else exactly 0600.
 */
#include "apoio/arquivos.h"

namespace teste {

testing::AssertionResult soDoDono(const std::filesystem::path& p) {
  namespace fs = std::filesystem;
  std::error_code ec;
  auto st = fs::status(p, ec);
  if (ec) return testing::AssertionFailure() << p << ": " << ec.message();
  unsigned esperado = fs::is_directory(st) ? 0700 : 0600;
  // Masking with 0777 leaves setuid, setgid and sticky bits out of the comparison.
  unsigned modo = unsigned(st.permissions()) & 0777;
  if (modo == esperado) return testing::AssertionSuccess();
  return testing::AssertionFailure() << p << " has mode 0" << std::oct << modo << ", expected 0" << esperado;
}

}  // namespace teste
