#pragma once
// Data protected for the current user on this PC. Windows: DPAPI (CryptProtectData,
// no prompt). Linux: AES-256-GCM under a key derived (HKDF-SHA-256) from a random
// per-user key file, kept owner-only under XDG_CONFIG_HOME (or ~/.config), and the
// machine identity in /etc/machine-id; the key file is made on the first protection.
// Either way a blob copied to another user or machine, or altered, does not open.
#include <cstdint>
#include <span>
#include <vector>

#include "base/erro.h"

namespace varsolin {

Resultado<std::vector<std::uint8_t>> protegerDados(std::span<const std::uint8_t> claro);
Resultado<std::vector<std::uint8_t>> desprotegerDados(std::span<const std::uint8_t> blob);

}  // namespace varsolin
