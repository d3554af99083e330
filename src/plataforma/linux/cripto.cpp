// The primitives from OpenSSL 3 libcrypto; random bytes straight from getrandom().
#include "base/cripto.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <sys/random.h>

#include <cerrno>
#include <memory>

namespace varsolin::cripto {

namespace {
// One deleter for every OpenSSL object used here. Its overloads pick the free function by pointer
// type, so Ptr<T> frees any of them.
struct LiberaCtx {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
template <class T>
using Ptr = std::unique_ptr<T, LiberaCtx>;

// Takes the oldest queued OpenSSL error, then clears the queue so it cannot leak into later calls.
// With no queued error, the text is just the place name.
Erro erroOpenssl(const char* onde) {
  unsigned long e = ERR_get_error();
  char b[256] = "";
  if (e) ERR_error_string_n(e, b, sizeof b);
  ERR_clear_error();
  return Erro{std::string(onde) + (e ? std::string(": ") + b : "")};
}

template <size_t N>
std::array<std::uint8_t, N> resumo(const EVP_MD* md, std::span<const std::uint8_t> d) {
  std::array<std::uint8_t, N> r{};
  unsigned n = 0;
  // Fails only when memory runs out; a zero digest then matches nothing real.
  if (EVP_Digest(d.data(), d.size(), r.data(), &n, md, nullptr) != 1 || n != N) r.fill(0);
  return r;
}
}  // namespace

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> d) { return resumo<32>(EVP_sha256(), d); }
std::array<std::uint8_t, 16> md5(std::span<const std::uint8_t> d) { return resumo<16>(EVP_md5(), d); }

// A context that cannot be allocated or initialised leaves estado_ null. acrescentar then does
// nothing, and fim gives zeros.
Sha256::Sha256() {
  auto* c = EVP_MD_CTX_new();
  if (c && EVP_DigestInit_ex(c, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(c);
    c = nullptr;
  }
  estado_ = c;
}
Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(estado_)); }
void Sha256::acrescentar(std::span<const std::uint8_t> d) {
  // Empty spans are skipped.
  if (estado_ && !d.empty()) EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(estado_), d.data(), d.size());
}
std::array<std::uint8_t, 32> Sha256::fim() {
  // Without a context (memory ran out) the zero digest matches nothing real.
  std::array<std::uint8_t, 32> r{};
  unsigned n = 0;
  if (!estado_ || EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(estado_), r.data(), &n) != 1 || n != r.size())
    r.fill(0);
  return r;
}

Resultado<> aleatorio(std::span<std::uint8_t> destino) {
  size_t feito = 0;
  while (feito < destino.size()) {
    // getrandom may return fewer bytes than asked, so the loop continues from where it stopped.
    // Flags 0 block until the kernel's pool is initialised.
    ssize_t n = ::getrandom(destino.data() + feito, destino.size() - feito, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return falha(ultimoErroDoSistema());
    feito += size_t(n);
  }
  return {};
}

Resultado<Chave> chavePublicaX25519(const Chave& privada) {
  // The raw private key is loaded, and OpenSSL derives the matching public key from it.
  Ptr<EVP_PKEY> p(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, privada.data(), privada.size()));
  if (!p) return falha(erroOpenssl("x25519"));
  Chave pub;
  size_t n = pub.size();
  if (EVP_PKEY_get_raw_public_key(p.get(), pub.data(), &n) != 1 || n != pub.size())
    return falha(erroOpenssl("x25519"));
  return pub;
}

bool verificarEd25519(std::span<const std::uint8_t> publica, std::span<const std::uint8_t> mensagem,
                      std::span<const std::uint8_t> assinatura) {
  // A key or signature of the wrong size is a plain no, before OpenSSL is touched.
  if (publica.size() != 32 || assinatura.size() != 64) return false;
  Ptr<EVP_PKEY> p(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publica.data(), publica.size()));
  Ptr<EVP_MD_CTX> c(EVP_MD_CTX_new());
  // Ed25519 takes no separate digest: the init call gets null digest arguments, and the whole
  // message goes to one DigestVerify call.
  bool ok =
      p && c && EVP_DigestVerifyInit(c.get(), nullptr, nullptr, nullptr, p.get()) == 1 &&
      EVP_DigestVerify(c.get(), assinatura.data(), assinatura.size(), mensagem.data(), mensagem.size()) == 1;
  // Clears the error queue either way, since a bad signature is an ordinary false and not an error
  // to report.
  ERR_clear_error();
  return ok;
}

Resultado<Chave> chavePublicaEd25519(const Chave& privada) {
  Ptr<EVP_PKEY> p(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, privada.data(), privada.size()));
  Chave pub;
  size_t n = pub.size();
  if (!p || EVP_PKEY_get_raw_public_key(p.get(), pub.data(), &n) != 1 || n != pub.size())
    return falha(erroOpenssl("ed25519"));
  return pub;
}

Resultado<std::array<std::uint8_t, 64>> assinarEd25519(const Chave& privada,
                                                       std::span<const std::uint8_t> mensagem) {
  Ptr<EVP_PKEY> p(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, privada.data(), privada.size()));
  Ptr<EVP_MD_CTX> c(EVP_MD_CTX_new());
  std::array<std::uint8_t, 64> sig{};
  size_t n = sig.size();
  if (!p || !c || EVP_DigestSignInit(c.get(), nullptr, nullptr, nullptr, p.get()) != 1 ||
      EVP_DigestSign(c.get(), sig.data(), &n, mensagem.data(), mensagem.size()) != 1 || n != sig.size())
    return falha(erroOpenssl("ed25519"));
  return sig;
}

Resultado<Bytes> selarAesGcm(const Chave& chave, std::span<const std::uint8_t> claro,
                             std::span<const std::uint8_t> associado) {
  // The output is laid out as nonce, then ciphertext of the plaintext's length, then tag. The
  // random nonce in the first TAM_NONCE bytes is also the IV.
  Bytes r(TAM_NONCE + claro.size() + TAM_ETIQUETA);
  if (auto a = aleatorio(std::span(r).first(TAM_NONCE)); !a) return falha(a.error());
  Ptr<EVP_CIPHER_CTX> c(EVP_CIPHER_CTX_new());
  int n = 0;
  std::uint8_t* saida = r.data() + TAM_NONCE;
  // Associated data goes in with a null output buffer, so it is authenticated but not written. GCM
  // emits no bytes at Final, and the tag is written right after the ciphertext.
  if (!c || EVP_EncryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, chave.data(), r.data()) != 1 ||
      EVP_EncryptUpdate(c.get(), nullptr, &n, associado.data(), int(associado.size())) != 1 ||
      EVP_EncryptUpdate(c.get(), saida, &n, claro.data(), int(claro.size())) != 1 ||
      EVP_EncryptFinal_ex(c.get(), saida + n, &n) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_GET_TAG, int(TAM_ETIQUETA), saida + claro.size()) != 1)
    return falha(erroOpenssl("aes-gcm"));
  return r;
}

Resultado<Bytes> abrirAesGcm(const Chave& chave, std::span<const std::uint8_t> selado,
                             std::span<const std::uint8_t> associado) {
  // Anything shorter than nonce plus tag cannot be a sealed message. Exactly that size opens to an
  // empty plaintext.
  if (selado.size() < TAM_NONCE + TAM_ETIQUETA) return falha("aes-gcm: dados curtos demais");
  auto cifrado = selado.subspan(TAM_NONCE, selado.size() - TAM_NONCE - TAM_ETIQUETA);
  auto etiqueta = selado.last(TAM_ETIQUETA);
  Bytes r(cifrado.size());
  Ptr<EVP_CIPHER_CTX> c(EVP_CIPHER_CTX_new());
  int n = 0;
  // The nonce is read from the front of selado. The expected tag must be set before Final, which
  // checks it.
  if (!c || EVP_DecryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, chave.data(), selado.data()) != 1 ||
      EVP_DecryptUpdate(c.get(), nullptr, &n, associado.data(), int(associado.size())) != 1 ||
      EVP_DecryptUpdate(c.get(), r.data(), &n, cifrado.data(), int(cifrado.size())) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_TAG, int(TAM_ETIQUETA),
                          const_cast<std::uint8_t*>(etiqueta.data())) != 1)
    return falha(erroOpenssl("aes-gcm"));
  // Final fails when the tag does not match, and the decrypted bytes in r are then dropped along
  // with the error.
  if (EVP_DecryptFinal_ex(c.get(), r.data() + n, &n) != 1) {
    ERR_clear_error();
    return falha("aes-gcm: autenticacao falhou");
  }
  return r;
}

Resultado<Chave> hkdfSha256(std::span<const std::uint8_t> segredo, std::span<const std::uint8_t> sal,
                            std::span<const std::uint8_t> info) {
  // HKDF extract-and-expand with SHA-256, producing exactly a Chave's size. A derivation of any
  // other length is an error.
  Ptr<EVP_PKEY_CTX> c(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
  Chave r;
  size_t n = r.size();
  if (!c || EVP_PKEY_derive_init(c.get()) != 1 || EVP_PKEY_CTX_set_hkdf_md(c.get(), EVP_sha256()) != 1 ||
      EVP_PKEY_CTX_set1_hkdf_salt(c.get(), sal.data(), int(sal.size())) != 1 ||
      EVP_PKEY_CTX_set1_hkdf_key(c.get(), segredo.data(), int(segredo.size())) != 1 ||
      EVP_PKEY_CTX_add1_hkdf_info(c.get(), info.data(), int(info.size())) != 1 ||
      EVP_PKEY_derive(c.get(), r.data(), &n) != 1 || n != r.size())
    return falha(erroOpenssl("hkdf"));
  return r;
}

}  // namespace varsolin::cripto
