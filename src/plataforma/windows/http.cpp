/*
 * Sends HTTPS requests through WinHTTP, keeping one overall deadline for each request. The
 * ClienteHttp constructor opens a session and can load extra root certificates into Interno; a
 * failure there is stored and returned by every later pedir. pedir parses the URL, accepts only
 * https, connects, opens the request and hands its handle to a Vigia, which closes it if the
 * deadline passes. transferir sends the headers and body, checks the certificate chain itself when
 * extra roots exist, and passes the answer to the receiver piece by piece, counting the bytes
 * against maxCorpo. Before each blocking step, WinHTTP's time-outs are set to the time still left.
 */
#include "plataforma/http.h"

// clang-format off
#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>
// clang-format on

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "base/texto.h"
#include "plataforma/windows/utf16.h"

namespace varsolin {

namespace {

using Relogio = std::chrono::steady_clock;

// Owns one WinHTTP handle and closes it on destruction. Copying is deleted so the handle is closed
// only once; pedir uses it for the connection.
struct Alca {
  HINTERNET h = nullptr;
  explicit Alca(HINTERNET x) : h(x) {}
  ~Alca() {
    if (h) WinHttpCloseHandle(h);
  }
  Alca(const Alca&) = delete;
  Alca& operator=(const Alca&) = delete;
};

// WinHTTP's codes (12000 and up) have their texts in winhttp.dll, not in the system's table.
Erro erroWinHttp(DWORD codigo) {
  // Wine reports the socket's own time-out (WSAETIMEDOUT) where Windows gives its own code.
  if (codigo == ERROR_WINHTTP_TIMEOUT || codigo == 10060)
    return Erro{std::string(ERRO_HTTP_TEMPO), int(codigo)};
  // Codes in WinHTTP's range take their text from winhttp.dll's message table, with the trailing
  // newline, spaces and period removed. If there is no text, the number is shown, as in "winhttp:
  // erro 12029".
  if (codigo >= 12000 && codigo < 13000) {
    wchar_t* b = nullptr;
    DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
        GetModuleHandleW(L"winhttp.dll"), codigo, 0, reinterpret_cast<wchar_t*>(&b), 0, nullptr);
    std::wstring t = n ? std::wstring(b, n) : L"";
    if (b) LocalFree(b);
    while (!t.empty() && (t.back() == L'\n' || t.back() == L'\r' || t.back() == L' ' || t.back() == L'.'))
      t.pop_back();
    if (!t.empty()) return Erro{"winhttp: " + estreito(t), int(codigo)};
    return Erro{"winhttp: erro " + std::to_string(codigo), int(codigo)};
  }
  // Any other code goes through the system's table, wrapped with the "winhttp" prefix.
  return envolver("winhttp", erroDoSistema(int(codigo)));
}

// Must be called right after the failing WinHTTP call, before any other call can overwrite the
// thread's last error.
Erro ultimoErroWinHttp() { return erroWinHttp(GetLastError()); }

// WinHTTP's time-outs are per step and not every build honours them on an open
// connection: at the deadline this closes the request handle, which ends any call
// blocked on it.
class Vigia {
 public:
  // The thread waits until prazo or until feito_ is set. If the predicate is still false at the
  // deadline, it marks esgotou_ and closes the request handle while holding the mutex.
  Vigia(HINTERNET req, Relogio::time_point prazo) : req_(req) {
    tarefa_ = std::thread([this, prazo] {
      std::unique_lock l(mu_);
      if (!pronto_.wait_until(l, prazo, [this] { return feito_; })) {
        esgotou_ = true;
        WinHttpCloseHandle(req_);
      }
    });
  }
  // Sets feito_, wakes the thread and joins it. The handle is then closed here only if the watcher
  // did not close it, so it is closed exactly once.
  ~Vigia() {
    {
      std::lock_guard l(mu_);
      feito_ = true;
    }
    pronto_.notify_all();
    tarefa_.join();
    if (!esgotou_) WinHttpCloseHandle(req_);
  }
  // Lets pedir tell a failure caused by the deadline from any other failure.
  bool esgotou() {
    std::lock_guard l(mu_);
    return esgotou_;
  }

 private:
  HINTERNET req_;
  std::mutex mu_;  // guards feito_ and esgotou_
  std::condition_variable pronto_;
  bool feito_ = false;
  bool esgotou_ = false;
  std::thread tarefa_;
};

}  // namespace

struct ClienteHttp::Interno {
  HINTERNET sessao = nullptr;          // shared by every request; WinHTTP is safe across threads
  HCERTSTORE extras = nullptr;         // extra authorities, read once
  std::vector<PCCERT_CONTEXT> raizes;  // the certificates in extras
  std::optional<Erro> erro;            // the session or the extras failed: every request fails

  // Frees the certificate contexts before closing the store that holds them, then closes the
  // session.
  ~Interno() {
    for (auto c : raizes) CertFreeCertificateContext(c);
    if (extras) CertCloseStore(extras, 0);
    if (sessao) WinHttpCloseHandle(sessao);
  }
};

namespace {

// The PEM file's certificates, each through CryptStringToBinary.
Resultado<> lerExtras(const std::filesystem::path& arquivo, ClienteHttp::Interno& in) {
  // Reads the whole file into memory before searching it for certificate blocks.
  std::ifstream f(arquivo, std::ios::binary);
  if (!f) return falha("autoridade " + arquivo.string() + ": nao abre");
  std::stringstream ss;
  ss << f.rdbuf();
  std::string texto = ss.str();
  in.extras = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  if (!in.extras) return falha(ultimoErroDoSistema());
  constexpr std::string_view fim = "-----END CERTIFICATE-----";
  std::size_t pos = 0;
  while (true) {
    // Takes each BEGIN to END block in turn. A BEGIN without a matching END stops the scan.
    auto ini = texto.find("-----BEGIN CERTIFICATE-----", pos);
    if (ini == std::string::npos) break;
    auto f2 = texto.find(fim, ini);
    if (f2 == std::string::npos) break;
    pos = f2 + fim.size();
    std::string bloco = texto.substr(ini, pos - ini);
    DWORD n = 0;
    // The first call only asks for the decoded size n; the second call decodes into der. A block
    // that fails either call, or fails to be added, is skipped.
    if (!CryptStringToBinaryA(bloco.data(), DWORD(bloco.size()), CRYPT_STRING_BASE64HEADER, nullptr, &n,
                              nullptr, nullptr))
      continue;
    std::vector<BYTE> der(n);
    if (!CryptStringToBinaryA(bloco.data(), DWORD(bloco.size()), CRYPT_STRING_BASE64HEADER, der.data(), &n,
                              nullptr, nullptr))
      continue;
    PCCERT_CONTEXT c = nullptr;
    if (CertAddEncodedCertificateToStore(in.extras, X509_ASN_ENCODING, der.data(), n, CERT_STORE_ADD_ALWAYS,
                                         &c))
      in.raizes.push_back(c);
  }
  // A file with no usable certificate fails, so the constructor records the error and every
  // request fails.
  if (in.raizes.empty()) return falha("autoridade " + arquivo.string() + ": sem certificado");
  return {};
}

// With extra authorities WinHTTP is told to accept an unknown root, so the chain is
// checked here before anything of the request's body is sent: trusted by the system,
// or ending in one of the extras; then the SSL policy with the server's name.
Resultado<> conferirCadeia(HINTERNET req, const std::wstring& host, const ClienteHttp::Interno& in) {
  PCCERT_CONTEXT cert = nullptr;
  DWORD tam = sizeof cert;
  if (!WinHttpQueryOption(req, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &cert, &tam) || !cert)
    return falha(ultimoErroWinHttp());
  std::unique_ptr<const CERT_CONTEXT, decltype(&CertFreeCertificateContext)> dono(cert,
                                                                                  CertFreeCertificateContext);
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  PCCERT_CHAIN_CONTEXT cadeia = nullptr;
  // Builds the chain with the extra roots as an additional store, so a chain can end in one of
  // them.
  if (!CertGetCertificateChain(nullptr, cert, nullptr, in.extras, &para, 0, nullptr, &cadeia))
    return falha(envolver("certificado", ultimoErroDoSistema()));
  std::unique_ptr<const CERT_CHAIN_CONTEXT, decltype(&CertFreeCertificateChain)> cad(
      cadeia, CertFreeCertificateChain);
  DWORD erros = cadeia->TrustStatus.dwErrorStatus;
  bool nossa = false;
  // Only a chain whose sole error is an untrusted root can be accepted, and only if its last
  // element equals one of the extras. For example, untrusted root together with an expired
  // certificate gives erros other than CERT_TRUST_IS_UNTRUSTED_ROOT, so nossa stays false and the
  // request fails.
  if (erros == CERT_TRUST_IS_UNTRUSTED_ROOT && cadeia->cChain > 0) {
    const CERT_SIMPLE_CHAIN* s = cadeia->rgpChain[0];
    if (s->cElement > 0) {
      PCCERT_CONTEXT raiz = s->rgpElement[s->cElement - 1]->pCertContext;
      for (auto c : in.raizes)
        if (CertCompareCertificate(X509_ASN_ENCODING, c->pCertInfo, raiz->pCertInfo)) nossa = true;
    }
  }
  // The trust bits go into the text: wine has refused a good chain now and then.
  if (erros != CERT_TRUST_NO_ERROR && !nossa)
    return falha("certificado do servidor nao confiavel (estado " + std::to_string(erros) + ")");
  HTTPSPolicyCallbackData ssl{};
  ssl.cbStruct = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  // The policy ignores an unknown authority only when the root is one of ours; the server name is
  // still checked against the certificate.
  ssl.fdwChecks = nossa ? SECURITY_FLAG_IGNORE_UNKNOWN_CA : 0;
  std::wstring nome = host;
  ssl.pwszServerName = nome.data();
  CERT_CHAIN_POLICY_PARA pp{};
  pp.cbSize = sizeof pp;
  pp.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS ps{};
  ps.cbSize = sizeof ps;
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, cadeia, &pp, &ps) || ps.dwError != 0)
    return falha("certificado do servidor nao confiavel (politica " + std::to_string(ps.dwError) + ")");
  return {};
}

}  // namespace

namespace {
Resultado<RespostaHttp> transferir(HINTERNET hreq, const std::wstring& host, std::string_view metodo,
                                   std::string_view corpo, const ReceptorHttp& receber,
                                   const LimitesHttp& limites, const ClienteHttp::Interno& interno,
                                   const std::function<int()>& restante);
}  // namespace

// If opening the session fails, the error is stored and the extra authorities are not read.
ClienteHttp::ClienteHttp(std::filesystem::path autoridadeExtra) : interno_(std::make_unique<Interno>()) {
  interno_->sessao = WinHttpOpen(L"Varsolin/1.7.0", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                 WINHTTP_NO_PROXY_BYPASS, 0);
  if (!interno_->sessao) {
    interno_->erro = ultimoErroWinHttp();
    return;
  }
  if (!autoridadeExtra.empty())
    if (auto r = lerExtras(autoridadeExtra, *interno_); !r) interno_->erro = r.error();
}

// Defined here, where Interno is a complete type, because the unique_ptr's deleter needs it.
ClienteHttp::~ClienteHttp() = default;

Resultado<RespostaHttp> ClienteHttp::pedir(std::string_view metodo, std::string_view url,
                                           std::string_view corpo, const ReceptorHttp& receber,
                                           const LimitesHttp& limites) const {
  if (interno_->erro) return falha(*interno_->erro);
  const auto prazo = Relogio::now() + limites.tempo;
  // Every step gets what is left of the request's time, so the whole stays within it.
  std::function<int()> restante = [&]() -> int {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(prazo - Relogio::now()).count();
    return int(std::clamp<std::int64_t>(ms, 0, 0x7fffffff));
  };
  std::wstring w = largo(url);
  URL_COMPONENTS partes{};
  partes.dwStructSize = sizeof partes;
  // Lengths of -1 make WinHttpCrackUrl point into w without copying. host and caminho are
  // therefore built from a pointer and a length while w is still alive.
  partes.dwHostNameLength = DWORD(-1);
  partes.dwUrlPathLength = DWORD(-1);
  partes.dwExtraInfoLength = DWORD(-1);
  if (!WinHttpCrackUrl(w.c_str(), DWORD(w.size()), 0, &partes)) return falha(ultimoErroWinHttp());
  if (partes.nScheme != INTERNET_SCHEME_HTTPS) return falha("endereco sem https: " + std::string(url));
  std::wstring host(partes.lpszHostName, partes.dwHostNameLength);
  std::wstring caminho(partes.lpszUrlPath, partes.dwUrlPathLength);
  // The query string stays part of the path sent to the server.
  if (partes.lpszExtraInfo) caminho.append(partes.lpszExtraInfo, partes.dwExtraInfoLength);
  if (caminho.empty()) caminho = L"/";

  Alca con(WinHttpConnect(interno_->sessao, host.c_str(), partes.nPort, 0));
  if (!con.h) return falha(ultimoErroWinHttp());
  std::wstring verbo = largo(metodo);
  HINTERNET hreq = WinHttpOpenRequest(con.h, verbo.c_str(), caminho.c_str(), nullptr, WINHTTP_NO_REFERER,
                                      WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
  if (!hreq) return falha(ultimoErroWinHttp());
  // Declared after con, so it is destroyed first, and the request handle is closed before the
  // connection handle.
  Vigia vigia(hreq, prazo);  // owns the handle from here on
  auto r = transferir(hreq, host, metodo, corpo, receber, limites, *interno_, restante);
  // Any failure after the deadline fired is reported as a time-out, not as the error from the
  // handle that was closed.
  if (!r && vigia.esgotou()) return falha(std::string(ERRO_HTTP_TEMPO));
  return r;
}

namespace {

Resultado<RespostaHttp> transferir(HINTERNET hreq, const std::wstring& host, std::string_view metodo,
                                   std::string_view corpo, const ReceptorHttp& receber,
                                   const LimitesHttp& limites, const ClienteHttp::Interno& interno,
                                   const std::function<int()>& restante) {
  // Sets every per-step time-out, including the wait for headers, to the milliseconds still left.
  // It returns false when none are left, so the caller reports a time-out without calling WinHTTP.
  auto limitar = [&](HINTERNET h) -> bool {
    int r = restante();
    if (r <= 0) return false;
    WinHttpSetTimeouts(h, r, r, r, r);
    // Waiting for the answer's headers has a limit of its own.
    DWORD ms = DWORD(r);
    WinHttpSetOption(h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &ms, sizeof ms);
    return true;
  };
  // No redirects: a request goes where it was sent.
  DWORD politica = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(hreq, WINHTTP_OPTION_REDIRECT_POLICY, &politica, sizeof politica);
  bool extras = !interno.raizes.empty();
  if (extras) {
    DWORD f = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    if (!WinHttpSetOption(hreq, WINHTTP_OPTION_SECURITY_FLAGS, &f, sizeof f))
      return falha(ultimoErroWinHttp());
  }
  // Only POST declares a JSON body type.
  const wchar_t* cab =
      metodo == "POST" ? L"Content-Type: application/json\r\n" : WINHTTP_NO_ADDITIONAL_HEADERS;
  if (!limitar(hreq)) return falha(std::string(ERRO_HTTP_TEMPO));
  // The header length of -1 means the headers string ends at its null. The body length is declared
  // here, and the body itself goes out later through WinHttpWriteData.
  if (!WinHttpSendRequest(hreq, cab, DWORD(-1L), WINHTTP_NO_REQUEST_DATA, 0, DWORD(corpo.size()), 0))
    return falha(ultimoErroWinHttp());
  // Checks the chain after the handshake that WinHttpSendRequest performs, and before any byte of
  // the body leaves.
  if (extras)
    if (auto r = conferirCadeia(hreq, host, interno); !r) return falha(r.error());
  std::size_t enviados = 0;
  while (enviados < corpo.size()) {
    if (!limitar(hreq)) return falha(std::string(ERRO_HTTP_TEMPO));
    DWORD n = 0;
    // The body goes out in pieces of at most 1 MiB. A 2.5 MiB body takes writes of 1, 1 and 0.5
    // MiB when each write is taken whole.
    DWORD parte = DWORD(std::min<std::size_t>(corpo.size() - enviados, 1 << 20));
    if (!WinHttpWriteData(hreq, corpo.data() + enviados, parte, &n)) return falha(ultimoErroWinHttp());
    enviados += n;
  }
  if (!limitar(hreq)) return falha(std::string(ERRO_HTTP_TEMPO));
  if (!WinHttpReceiveResponse(hreq, nullptr)) return falha(ultimoErroWinHttp());

  DWORD codigo = 0;
  DWORD tam = sizeof codigo;
  // Reads the status as a number, such as 200.
  if (!WinHttpQueryHeaders(hreq, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &codigo, &tam, WINHTTP_NO_HEADER_INDEX))
    return falha(ultimoErroWinHttp());
  std::string status = std::to_string(codigo);
  // The reason phrase is appended when present, for example "200 OK". tam comes back in bytes and
  // is turned into a count of wide characters.
  wchar_t frase[256] = {};
  tam = sizeof frase;
  if (WinHttpQueryHeaders(hreq, WINHTTP_QUERY_STATUS_TEXT, WINHTTP_HEADER_NAME_BY_INDEX, frase, &tam,
                          WINHTTP_NO_HEADER_INDEX) &&
      frase[0])
    status += " " + estreito(std::wstring_view(frase, tam / sizeof(wchar_t)));

  std::vector<std::uint8_t> buf(64 * 1024);
  std::uint64_t lidos = 0;
  while (true) {
    if (!limitar(hreq)) return falha(std::string(ERRO_HTTP_TEMPO));
    // Ask what has arrived first: a read for more may wait to fill the whole buffer.
    DWORD disponivel = 0;
    if (!WinHttpQueryDataAvailable(hreq, &disponivel)) return falha(ultimoErroWinHttp());
    // Nothing available means the answer has ended.
    if (disponivel == 0) break;
    if (!limitar(hreq)) return falha(std::string(ERRO_HTTP_TEMPO));
    DWORD n = 0;
    if (!WinHttpReadData(hreq, buf.data(), std::min<DWORD>(disponivel, DWORD(buf.size())), &n))
      return falha(ultimoErroWinHttp());
    if (n == 0) break;
    // The limit is checked before the receiver gets the piece, so the receiver never sees bytes
    // past maxCorpo. For example, with maxCorpo 100 and 80 bytes already read, a 30-byte piece
    // fails.
    if (lidos + n > limites.maxCorpo) return falha(std::string(ERRO_HTTP_GRANDE));
    lidos += n;
    // An error from the receiver ends the transfer and is returned as it is.
    if (auto r = receber({buf.data(), n}); !r) return falha(r.error());
  }
  return RespostaHttp{int(codigo), std::move(status)};
}

}  // namespace

}  // namespace varsolin
