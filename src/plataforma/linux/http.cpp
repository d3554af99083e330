#include "plataforma/http.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>
#include <mutex>
#include <optional>
#include <vector>

#include "base/texto.h"

namespace varsolin {

struct ClienteHttp::Interno {
  std::vector<X509*> extras;       // read once; only read afterwards, from any thread
  std::optional<Erro> erroExtras;  // the extra authority could not be read: every request fails

  ~Interno() {
    for (X509* c : extras) X509_free(c);
  }
};

namespace {

std::once_flag curlPronto;

// The state of one transfer, seen by curl's callbacks.
struct Transferencia {
  const ReceptorHttp* receber = nullptr;
  std::uint64_t max = 0;
  std::uint64_t lidos = 0;
  std::string status;
  std::optional<Erro> erro;  // why a callback stopped the transfer
};

std::size_t aoCabecalho(char* p, std::size_t, std::size_t n, void* u) {
  auto& t = *static_cast<Transferencia*>(u);
  std::string_view linha(p, n);
  // Every status line starts a new header block (100 Continue, proxies): the last wins.
  if (linha.starts_with("HTTP/")) {
    auto espaco = linha.find(' ');
    std::string_view resto = espaco == std::string_view::npos ? std::string_view{} : linha.substr(espaco + 1);
    while (!resto.empty() && (resto.back() == '\r' || resto.back() == '\n' || resto.back() == ' '))
      resto.remove_suffix(1);
    t.status = std::string(resto);
  }
  return n;
}

std::size_t aoCorpo(char* p, std::size_t, std::size_t n, void* u) {
  auto& t = *static_cast<Transferencia*>(u);
  if (t.lidos + n > t.max) {
    t.erro = Erro{std::string(ERRO_HTTP_GRANDE)};
    return 0;
  }
  t.lidos += n;
  if (auto r = (*t.receber)({reinterpret_cast<const std::uint8_t*>(p), n}); !r) {
    t.erro = r.error();
    return 0;
  }
  return n;
}

// Adds the extra authorities to the connection's store, on top of the system's.
CURLcode aoTls(CURL*, void* ctx, void* u) {
  auto& in = *static_cast<const ClienteHttp::Interno*>(u);
  X509_STORE* loja = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ctx));
  for (X509* c : in.extras) {
    if (X509_STORE_add_cert(loja, c) != 1) {
      // Already there (a cached store) is fine; anything else is not.
      unsigned long e = ERR_peek_last_error();
      if (ERR_GET_REASON(e) != X509_R_CERT_ALREADY_IN_HASH_TABLE) return CURLE_SSL_CERTPROBLEM;
      ERR_clear_error();
    }
  }
  return CURLE_OK;
}

}  // namespace

ClienteHttp::ClienteHttp(std::filesystem::path autoridadeExtra) : interno_(std::make_unique<Interno>()) {
  std::call_once(curlPronto, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (autoridadeExtra.empty()) return;
  FILE* f = std::fopen(autoridadeExtra.c_str(), "rb");
  if (!f) {
    interno_->erroExtras = envolver("autoridade " + autoridadeExtra.string(), ultimoErroDoSistema());
    return;
  }
  while (X509* c = PEM_read_X509(f, nullptr, nullptr, nullptr)) interno_->extras.push_back(c);
  ERR_clear_error();  // the end of the file reads as an error
  std::fclose(f);
  if (interno_->extras.empty())
    interno_->erroExtras = Erro{"autoridade " + autoridadeExtra.string() + ": sem certificado"};
}

ClienteHttp::~ClienteHttp() = default;

Resultado<RespostaHttp> ClienteHttp::pedir(std::string_view metodo, std::string_view url,
                                           std::string_view corpo, const ReceptorHttp& receber,
                                           const LimitesHttp& limites) const {
  if (interno_->erroExtras) return falha(*interno_->erroExtras);
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), curl_easy_cleanup);
  if (!h) return falha("curl: sem memoria");
  CURL* c = h.get();
  Transferencia t;
  t.receber = &receber;
  t.max = limites.maxCorpo;
  char erroCurl[CURL_ERROR_SIZE] = {};
  std::string u(url);
  long ms = long(std::max<std::int64_t>(1, limites.tempo.count()));

  curl_easy_setopt(c, CURLOPT_URL, u.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // several threads; no SIGALRM for name lookups
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, ms);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, ms);
  // HTTP/1.1 always carries the reason phrase that callers show.
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, erroCurl);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, aoCabecalho);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, aoCorpo);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Varsolin/1.7.0");
  if (!interno_->extras.empty()) {
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, aoTls);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, static_cast<void*>(interno_.get()));
  }
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> cabecalhos(nullptr, curl_slist_free_all);
  if (metodo == "POST") {
    curl_slist* l = curl_slist_append(nullptr, "Content-Type: application/json");
    l = curl_slist_append(l, "Expect:");  // the body goes at once, no 100-continue round
    cabecalhos.reset(l);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, l);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(corpo.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, corpo.data());
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }

  CURLcode r = curl_easy_perform(c);
  if (r != CURLE_OK) {
    if (t.erro) return falha(*t.erro);
    if (r == CURLE_OPERATION_TIMEDOUT) return falha(std::string(ERRO_HTTP_TEMPO));
    std::string texto = erroCurl[0] ? erroCurl : curl_easy_strerror(r);
    return falha("curl: " + texto, int(r));
  }
  long codigo = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &codigo);
  if (t.status.empty()) t.status = std::to_string(codigo);
  return RespostaHttp{int(codigo), std::move(t.status)};
}

}  // namespace varsolin
