/*
 * Saves XDG_CONFIG_HOME and points it at a new temporary folder for the object's life; the
 * destructor restores the old value or unsets it, and the folder is removed after that.
 */
#include "apoio/protecao.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "apoio/processo.h"

namespace teste {

struct ProtecaoIsolada::Estado {
  PastaTemporaria config;
  std::optional<std::string> antes;
};

ProtecaoIsolada::ProtecaoIsolada() : estado_(std::make_unique<Estado>()) {
  if (const char* x = std::getenv("XDG_CONFIG_HOME")) estado_->antes = x;
  ::setenv("XDG_CONFIG_HOME", estado_->config.caminho().c_str(), 1);
}

ProtecaoIsolada::~ProtecaoIsolada() {
  if (estado_->antes)
    ::setenv("XDG_CONFIG_HOME", estado_->antes->c_str(), 1);
  else
    ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace teste
