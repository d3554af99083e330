/*
 * ProtecaoIsolada carries an empty state here, and its construction and destruction are defaulted.
 */
#include "apoio/protecao.h"

namespace teste {

struct ProtecaoIsolada::Estado {};

ProtecaoIsolada::ProtecaoIsolada() = default;
ProtecaoIsolada::~ProtecaoIsolada() = default;

}  // namespace teste
