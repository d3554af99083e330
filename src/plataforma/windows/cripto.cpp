// The primitives from libgcrypt (static, from Debian's mingw build); random bytes
// from the system's preferred generator (BCryptGenRandom).
// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on
#include "base/cripto.h"

#include <gcrypt.h>

#include <algorithm>
#include <mutex>

#include "base/texto.h"

namespace varsolin::cripto {

namespace {

// Runs libgcrypt's setup once per process, the first time any entry point needs it. call_once
// makes concurrent first callers wait for that single run. The version check has to come before
// other gcry calls. Secure memory is turned off, and marking initialization finished lets the
// later calls go ahead.
void iniciar() {
  static std::once_flag feito;
  std::call_once(feito, [] {
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}

// Builds an error whose text is the place name, a colon, then libgcrypt's description of the code,
// as in "x25519: " followed by that description.
Erro erroGcrypt(const char* onde, gcry_error_t e) { return Erro{formatar("%s: %s", onde, gcry_strerror(e))}; }

// Owns one S-expression and releases it when it leaves scope, so every early return in the Ed25519
// functions frees what was already built.
struct Sexp {
  gcry_sexp_t s = nullptr;
  ~Sexp() { gcry_sexp_release(s); }
};

// Owns one cipher handle and closes it when it leaves scope, so each return path in selarAesGcm
// and abrirAesGcm closes the handle.
struct Cifra {
  gcry_cipher_hd_t h = nullptr;
  ~Cifra() { gcry_cipher_close(h); }
};

// AES-256-GCM ready for its one chunk of data: key, nonce and associated data set.
gcry_error_t abrirGcm(Cifra& c, const Chave& chave, const std::uint8_t* nonce,
                      std::span<const std::uint8_t> associado) {
  // Each step runs only if the previous ones succeeded, so the first failing code is the one
  // returned. The nonce pointer must hold TAM_NONCE bytes, and empty associated data skips the
  // authenticate step.
  gcry_error_t e = gcry_cipher_open(&c.h, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_GCM, 0);
  if (!e) e = gcry_cipher_setkey(c.h, chave.data(), chave.size());
  if (!e) e = gcry_cipher_setiv(c.h, nonce, TAM_NONCE);
  if (!e && !associado.empty()) e = gcry_cipher_authenticate(c.h, associado.data(), associado.size());
  // After final, the handle expects one more encrypt or decrypt call, which is why callers pass
  // the whole payload in a single call.
  if (!e) e = gcry_cipher_final(c.h);
  return e;
}

// One HMAC-SHA-256 over the concatenation of the parts.
std::array<std::uint8_t, 32> hmac(std::span<const std::uint8_t> chave,
                                  std::initializer_list<std::span<const std::uint8_t>> partes) {
  std::array<std::uint8_t, 32> r{};
  gcry_md_hd_t h = nullptr;
  // If the digest cannot be opened, the result is all zeros.
  if (gcry_md_open(&h, GCRY_MD_SHA256, GCRY_MD_FLAG_HMAC) != 0) return r;
  static const std::uint8_t zero = 0;
  // An empty key still passes a valid pointer, with length zero.
  gcry_md_setkey(h, chave.empty() ? &zero : chave.data(), chave.size());
  // Empty parts are skipped. Because the input is the concatenation, {info, um} hashes info
  // followed by the byte 1.
  for (auto p : partes)
    if (!p.empty()) gcry_md_write(h, p.data(), p.size());
  if (const unsigned char* d = gcry_md_read(h, GCRY_MD_SHA256)) std::copy_n(d, r.size(), r.begin());
  gcry_md_close(h);
  return r;
}

// N must equal the digest length of algoritmo, because gcry_md_hash_buffer writes the whole digest
// into r: 32 for SHA-256 and 16 for MD5.
template <size_t N>
std::array<std::uint8_t, N> resumo(int algoritmo, std::span<const std::uint8_t> d) {
  iniciar();
  std::array<std::uint8_t, N> r{};
  gcry_md_hash_buffer(algoritmo, r.data(), d.data(), d.size());
  return r;
}

}  // namespace

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> d) { return resumo<32>(GCRY_MD_SHA256, d); }
std::array<std::uint8_t, 16> md5(std::span<const std::uint8_t> d) { return resumo<16>(GCRY_MD_MD5, d); }

// If opening the context fails, estado_ stays null. acrescentar then ignores its input and fim
// returns the zero digest.
Sha256::Sha256() {
  iniciar();
  gcry_md_hd_t h = nullptr;
  if (gcry_md_open(&h, GCRY_MD_SHA256, 0) != 0) h = nullptr;
  estado_ = h;
}
Sha256::~Sha256() { gcry_md_close(static_cast<gcry_md_hd_t>(estado_)); }
void Sha256::acrescentar(std::span<const std::uint8_t> d) {
  if (estado_ && !d.empty()) gcry_md_write(static_cast<gcry_md_hd_t>(estado_), d.data(), d.size());
}
std::array<std::uint8_t, 32> Sha256::fim() {
  // Without a context (memory ran out) the zero digest matches nothing real.
  std::array<std::uint8_t, 32> r{};
  // Reading the digest finishes the hash of everything passed to acrescentar so far.
  if (estado_)
    if (const unsigned char* d = gcry_md_read(static_cast<gcry_md_hd_t>(estado_), GCRY_MD_SHA256))
      std::copy_n(d, r.size(), r.begin());
  return r;
}

Resultado<> aleatorio(std::span<std::uint8_t> destino) {
  // An empty destination succeeds without calling the system generator.
  if (destino.empty()) return {};
  NTSTATUS s =
      BCryptGenRandom(nullptr, destino.data(), ULONG(destino.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  // A negative NTSTATUS means failure. Its four bytes are passed high byte first, so the hex text
  // reads in the same order as the status value.
  if (s < 0)
    return falha(formatar("BCryptGenRandom: 0x%s",
                          hex(std::array{std::uint8_t(ULONG(s) >> 24), std::uint8_t(ULONG(s) >> 16),
                                         std::uint8_t(ULONG(s) >> 8), std::uint8_t(ULONG(s))})));
  return {};
}

Resultado<Chave> chavePublicaX25519(const Chave& privada) {
  iniciar();
  // X25519 clamps the scalar itself; the base point is u = 9, little-endian.
  Chave base{}, pub{};
  base[0] = 9;
  // The scalar times the base point, written into pub, is the public key. A failure comes back
  // wrapped with the "x25519" prefix.
  if (auto e = gcry_ecc_mul_point(GCRY_ECC_CURVE25519, pub.data(), privada.data(), base.data()); e != 0)
    return falha(erroGcrypt("x25519", e));
  return pub;
}

bool verificarEd25519(std::span<const std::uint8_t> publica, std::span<const std::uint8_t> mensagem,
                      std::span<const std::uint8_t> assinatura) {
  // Wrong key or signature sizes return false before libgcrypt is touched.
  if (publica.size() != 32 || assinatura.size() != 64) return false;
  iniciar();
  Sexp chave, sig, dados;
  // Gives an empty message a valid pointer of length zero. The same holds in assinarEd25519.
  static const std::uint8_t vazio = 0;
  // The signature is split into R (the first 32 bytes) and S (the last 32). A failure to build any
  // expression returns false, the same as a bad signature.
  if (gcry_sexp_build(&chave.s, nullptr, "(public-key(ecc(curve Ed25519)(flags eddsa)(q %b)))", int(32),
                      publica.data()) != 0 ||
      gcry_sexp_build(&sig.s, nullptr, "(sig-val(eddsa(r %b)(s %b)))", int(32), assinatura.data(), int(32),
                      assinatura.data() + 32) != 0 ||
      gcry_sexp_build(&dados.s, nullptr, "(data(flags eddsa)(hash-algo sha512)(value %b))",
                      int(mensagem.size()), mensagem.empty() ? &vazio : mensagem.data()) != 0)
    return false;
  // Zero means the signature matches the message under this key.
  return gcry_pk_verify(sig.s, dados.s, chave.s) == 0;
}

Resultado<Chave> chavePublicaEd25519(const Chave& privada) {
  iniciar();
  Sexp chave;
  // The private key is the 32-byte secret d; the context built from it gives the public point.
  if (auto e = gcry_sexp_build(&chave.s, nullptr, "(private-key(ecc(curve Ed25519)(flags eddsa)(d %b)))",
                               int(privada.size()), privada.data());
      e != 0)
    return falha(erroGcrypt("ed25519", e));
  gcry_ctx_t ctx = nullptr;
  if (auto e = gcry_mpi_ec_new(&ctx, chave.s, nullptr); e != 0) return falha(erroGcrypt("ed25519", e));
  // "q@eddsa": the public point in RFC 8032's encoding, computed from d.
  gcry_mpi_t q = gcry_mpi_ec_get_mpi("q@eddsa", ctx, 1);
  // The context is released before q is examined.
  gcry_ctx_release(ctx);
  if (!q) return falha("ed25519: sem chave publica");
  Chave pub{};
  bool ok = false;
  // q may arrive as opaque bytes, with its length counted in bits, or as a number. Either way it
  // must yield exactly 32 bytes: 256 bits, or an unsigned print that fills all of pub.
  if (gcry_mpi_get_flag(q, GCRYMPI_FLAG_OPAQUE)) {
    unsigned bits = 0;
    const auto* b = static_cast<const std::uint8_t*>(gcry_mpi_get_opaque(q, &bits));
    if (b && bits == 256) {
      std::copy_n(b, pub.size(), pub.begin());
      ok = true;
    }
  } else {
    size_t n = 0;
    ok = gcry_mpi_print(GCRYMPI_FMT_USG, pub.data(), pub.size(), &n, q) == 0 && n == pub.size();
  }
  gcry_mpi_release(q);
  if (!ok) return falha("ed25519: chave publica inesperada");
  return pub;
}

Resultado<std::array<std::uint8_t, 64>> assinarEd25519(const Chave& privada,
                                                       std::span<const std::uint8_t> mensagem) {
  // The public key is derived first because the signing expression carries both q and d.
  auto pub = chavePublicaEd25519(privada);
  if (!pub) return falha(pub.error());
  Sexp chave, dados, sig;
  static const std::uint8_t vazio = 0;
  gcry_error_t e =
      gcry_sexp_build(&chave.s, nullptr, "(private-key(ecc(curve Ed25519)(flags eddsa)(q %b)(d %b)))",
                      int(32), pub->data(), int(32), privada.data());
  if (!e)
    e = gcry_sexp_build(&dados.s, nullptr, "(data(flags eddsa)(hash-algo sha512)(value %b))",
                        int(mensagem.size()), mensagem.empty() ? &vazio : mensagem.data());
  if (!e) e = gcry_pk_sign(&sig.s, dados.s, chave.s);
  if (e) return falha(erroGcrypt("ed25519", e));
  std::array<std::uint8_t, 64> r{};
  // Pass 0 takes the "r" token and pass 1 takes "s". Item 1 of each must be 32 bytes; r fills
  // bytes 0 to 31 and s fills bytes 32 to 63, the same split verificarEd25519 expects.
  for (int i = 0; i < 2; i++) {
    Sexp parte;
    parte.s = gcry_sexp_find_token(sig.s, i == 0 ? "r" : "s", 0);
    size_t n = 0;
    const char* d = parte.s ? gcry_sexp_nth_data(parte.s, 1, &n) : nullptr;
    if (!d || n != 32) return falha("ed25519: assinatura inesperada");
    std::copy_n(reinterpret_cast<const std::uint8_t*>(d), 32, r.begin() + 32 * i);
  }
  return r;
}

Resultado<Bytes> selarAesGcm(const Chave& chave, std::span<const std::uint8_t> claro,
                             std::span<const std::uint8_t> associado) {
  iniciar();
  // The layout is nonce, then ciphertext, then tag. For example, 5 plaintext bytes give TAM_NONCE
  // + 5 + TAM_ETIQUETA bytes. Each call draws a fresh random nonce into the first TAM_NONCE bytes.
  Bytes r(TAM_NONCE + claro.size() + TAM_ETIQUETA);
  if (auto a = aleatorio(std::span(r).first(TAM_NONCE)); !a) return falha(a.error());
  Cifra c;
  gcry_error_t e = abrirGcm(c, chave, r.data(), associado);
  // Encrypts straight into r, right after the nonce. An empty plaintext skips this step and only
  // produces the tag.
  if (!e && !claro.empty())
    e = gcry_cipher_encrypt(c.h, r.data() + TAM_NONCE, claro.size(), claro.data(), claro.size());
  if (!e) e = gcry_cipher_gettag(c.h, r.data() + TAM_NONCE + claro.size(), TAM_ETIQUETA);
  if (e) return falha(erroGcrypt("aes-gcm", e));
  return r;
}

Resultado<Bytes> abrirAesGcm(const Chave& chave, std::span<const std::uint8_t> selado,
                             std::span<const std::uint8_t> associado) {
  // Input shorter than a nonce plus a tag is rejected before libgcrypt is initialized.
  if (selado.size() < TAM_NONCE + TAM_ETIQUETA) return falha("aes-gcm: dados curtos demais");
  iniciar();
  auto cifrado = selado.subspan(TAM_NONCE, selado.size() - TAM_NONCE - TAM_ETIQUETA);
  Bytes r(cifrado.size());
  Cifra c;
  gcry_error_t e = abrirGcm(c, chave, selado.data(), associado);
  // Decrypts before checking the tag. If the tag does not match, the decrypted bytes in r are
  // dropped and only the error is returned.
  if (!e && !r.empty()) e = gcry_cipher_decrypt(c.h, r.data(), r.size(), cifrado.data(), cifrado.size());
  if (e) return falha(erroGcrypt("aes-gcm", e));
  if (gcry_cipher_checktag(c.h, selado.data() + selado.size() - TAM_ETIQUETA, TAM_ETIQUETA) != 0)
    return falha("aes-gcm: autenticacao falhou");
  return r;
}

Resultado<Chave> hkdfSha256(std::span<const std::uint8_t> segredo, std::span<const std::uint8_t> sal,
                            std::span<const std::uint8_t> info) {
  iniciar();
  // RFC 5869: an empty salt is 32 zero bytes; 32 bytes of output are T(1) alone.
  const Chave zeros{};
  // The extract step: PRK = HMAC(salt or zeros, secret).
  auto prk = hmac(sal.empty() ? std::span<const std::uint8_t>(zeros) : sal, {segredo});
  const std::uint8_t um[] = {1};
  // The expand step for one block: T(1) = HMAC(PRK, info followed by the byte 1).
  return hmac(prk, {info, um});
}

}  // namespace varsolin::cripto
