/*
 * Both requests forward to the private pedir, differing only in method name and in get sending an
 * empty body; receiver and limits pass through unchanged.
 */
#include "plataforma/http.h"

namespace varsolin {

Resultado<RespostaHttp> ClienteHttp::get(std::string_view url, const ReceptorHttp& receber,
                                         const LimitesHttp& limites) const {
  return pedir("GET", url, {}, receber, limites);
}

Resultado<RespostaHttp> ClienteHttp::postJson(std::string_view url, std::string_view corpo,
                                              const ReceptorHttp& receber, const LimitesHttp& limites) const {
  return pedir("POST", url, corpo, receber, limites);
}

}  // namespace varsolin
