// Known-answer vectors from the RFCs and NIST, plus the refusals that matter.
#include "base/cripto.h"

#include <gtest/gtest.h>

using namespace varsolin;
using namespace varsolin::cripto;

namespace {
// The vectors are written in hex; value() stops the test at once on a bad literal.
Bytes h(std::string_view t) { return deHex(t).value(); }
std::string x(std::span<const std::uint8_t> b) { return hex(b); }
}  // namespace

TEST(Cripto, Base64IdaEVolta) {
  struct {
    const char* claro;
    const char* codificado;
  } casos[] = {{"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
               {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"foobar", "Zm9vYmFy"}};
  // Lengths 0 to 6 cover every padding case: one leftover byte gives "==", two give "=", none
  // gives no padding.
  for (auto& c : casos) {
    EXPECT_EQ(base64(bytesDe(c.claro)), c.codificado);
    auto d = deBase64(c.codificado);
    ASSERT_TRUE(d) << c.codificado;
    EXPECT_EQ(std::string(d->begin(), d->end()), c.claro);
  }
  // Every byte value from 0 to 255 must round trip.
  Bytes todos(256);
  for (int i = 0; i < 256; i++) todos[size_t(i)] = std::uint8_t(i);
  EXPECT_EQ(deBase64(base64(todos)), todos);
  EXPECT_TRUE(base64(todos).ends_with("+fr7/P3+/w==")) << "standard alphabet, not the URL one";
  // 0xFB 0xFF is 111110 111111 1111 padded to 111100, indexes 62, 63 and 60, which are '+', '/'
  // and '8', then one '='.
  EXPECT_EQ(base64(Bytes{0xFB, 0xFF}), "+/8=");
}

TEST(Cripto, Base64Recusado) {
  // Refused: missing or extra padding, padding in the middle or followed by data, characters
  // outside the standard alphabet including '-' and '_', and any whitespace.
  for (const char* t :
       {"Zg=", "Zg", "Zm9v!A==", "Zg==Zg==", "Z===", "Zg=A", "Zm9-", "Zm9_", "Zm9v\n", "====", " Zg=="})
    EXPECT_FALSE(deBase64(t)) << t;
}

TEST(Cripto, Hex) {
  // hex writes lowercase digits, while deHex reads either case.
  EXPECT_EQ(hex(Bytes{0x00, 0xAB, 0x7F}), "00ab7f");
  EXPECT_EQ(deHex("DEADbeef"), (Bytes{0xDE, 0xAD, 0xBE, 0xEF}));
  EXPECT_EQ(deHex(""), Bytes{});
  // Odd length, non-hex digits, spaces and a "0x" prefix are all refused.
  for (const char* t : {"abc", "zz", "0g", " 00", "0x00"}) EXPECT_FALSE(deHex(t)) << t;
}

TEST(Cripto, Resumos) {
  EXPECT_EQ(x(sha256(bytesDe("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(x(sha256({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(x(md5(bytesDe("abc"))), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(x(md5({})), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Cripto, X25519ChavePublica) {
  // RFC 7748, section 6.1: the raw scalars there are not clamped; X25519 clamps anyway.
  struct {
    const char* privada;
    const char* publica;
  } casos[] = {
      {"77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
       "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"},
      {"5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
       "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"},
  };
  for (auto& c : casos) {
    Chave k;
    auto b = h(c.privada);
    // The decoded bytes fill the fixed-size Chave from its start.
    std::copy(b.begin(), b.end(), k.begin());
    auto pub = chavePublicaX25519(k);
    ASSERT_TRUE(pub);
    EXPECT_EQ(x(*pub), c.publica);
  }
}

TEST(Cripto, NovaChaveX25519Grampeada) {
  auto a = novaChaveX25519(), b = novaChaveX25519();
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  for (auto& k : {*a, *b}) {
    // Clamping clears the low three bits of the first byte and the top bit of the last, and sets
    // the bit below that one, so k[0] & 0x07 is 0 and k[31] & 0xC0 is 0x40.
    EXPECT_EQ(k[0] & 0x07, 0);
    EXPECT_EQ(k[31] & 0xC0, 0x40);
  }
  Chave tudo;
  tudo.fill(0xFF);
  // All ones traced: 0xFF & 0xF8 gives 0xF8 in the first byte, (0xFF & 0x7F) | 0x40 gives 0x7F in
  // the last, and middle bytes stay 0xFF.
  grampearX25519(tudo);
  EXPECT_EQ(tudo[0], 0xF8);
  EXPECT_EQ(tudo[31], 0x7F);
  EXPECT_EQ(tudo[15], 0xFF);
}

TEST(Cripto, Ed25519) {
  // RFC 8032, section 7.1, tests 1 and 2.
  auto pub1 = h("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  auto sig1 =
      h("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25b"
        "f5f0595bbe"
        "24655141438e7a100b");
  auto pub2 = h("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
  auto sig2 =
      h("92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b"
        "2eaeb4302a"
        "eeb00d291612bb0c00");
  Bytes msg2{0x72};
  // {} passes the empty message.
  EXPECT_TRUE(verificarEd25519(pub1, {}, sig1));
  EXPECT_TRUE(verificarEd25519(pub2, msg2, sig2));
  EXPECT_FALSE(verificarEd25519(pub1, msg2, sig1)) << "another message";
  EXPECT_FALSE(verificarEd25519(pub2, msg2, sig1)) << "another signature";
  auto torta = sig2;
  torta[10] ^= 1;
  EXPECT_FALSE(verificarEd25519(pub2, msg2, torta));
  // Lengths are checked: a 31-byte key or a 63-byte signature gives false.
  EXPECT_FALSE(verificarEd25519(std::span(pub2).first(31), msg2, sig2));
  EXPECT_FALSE(verificarEd25519(pub2, msg2, std::span(sig2).first(63)));
}

TEST(Cripto, AesGcmVetorConhecido) {
  // NIST GCM test case 14: key and nonce zero, one zero block.
  Chave k{};
  // The sealed form is the nonce, then the ciphertext, then the tag: here an all-zero nonce
  // followed by the vector's 16-byte ciphertext and 16-byte tag.
  Bytes selado(TAM_NONCE, 0);
  for (auto b : h("cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919")) selado.push_back(b);
  auto claro = abrirAesGcm(k, selado, {});
  ASSERT_TRUE(claro) << claro.error().texto;
  EXPECT_EQ(*claro, Bytes(16, 0));
}

TEST(Cripto, AesGcmDetectaQualquerMudanca) {
  Chave k{}, outra{};
  k[0] = 1;
  outra[0] = 2;
  Bytes claro(40, 0x5A), ad{9};
  auto s = selarAesGcm(k, claro, ad);
  ASSERT_TRUE(s);
  // Sealing adds exactly a nonce and a tag around a ciphertext as long as the plaintext.
  ASSERT_EQ(s->size(), TAM_NONCE + 40 + TAM_ETIQUETA);
  EXPECT_EQ(abrirAesGcm(k, *s, ad), claro);
  auto s2 = selarAesGcm(k, claro, ad);
  EXPECT_NE(*s, *s2) << "every seal takes a new nonce";
  // One flipped bit at any position, whether in the nonce, the ciphertext or the tag, must make
  // opening fail.
  for (size_t i = 0; i < s->size(); i++) {
    auto t = *s;
    t[i] ^= 0x01;
    EXPECT_FALSE(abrirAesGcm(k, t, ad)) << "byte " << i;
  }
  EXPECT_FALSE(abrirAesGcm(outra, *s, ad));
  // The wrong associated data also fails, and so does input shorter than nonce plus tag.
  EXPECT_FALSE(abrirAesGcm(k, *s, Bytes{8}));
  EXPECT_FALSE(abrirAesGcm(k, std::span(*s).first(TAM_NONCE + TAM_ETIQUETA - 1), ad));
}

TEST(Cripto, Hkdf) {
  // RFC 5869, test case 1 (first 32 bytes of the 42).
  auto r = hkdfSha256(Bytes(22, 0x0b), h("000102030405060708090a0b0c"), h("f0f1f2f3f4f5f6f7f8f9"));
  // Key material of 22 bytes of 0x0b, then salt and info; only 32 bytes come out.
  ASSERT_TRUE(r);
  EXPECT_EQ(x(*r), "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf");
}

TEST(Cripto, Sha256AosPedacos) {
  // FIPS 180-2's two-block message, fed in uneven pieces, and the empty input.
  std::string_view m = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  // Cuts at 0, 1, 55 and the full length put one piece empty, one byte long or one byte short, so
  // data carried across calls is exercised; each must give the same digest.
  for (size_t corte : {size_t(0), size_t(1), size_t(55), m.size()}) {
    Sha256 h;
    h.acrescentar(bytesDe(m.substr(0, corte)));
    h.acrescentar(bytesDe(m.substr(corte)));
    EXPECT_EQ(x(h.fim()), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1") << corte;
  }
  // A hasher fed nothing matches the one-shot digest of empty input.
  Sha256 vazio;
  EXPECT_EQ(x(vazio.fim()), x(sha256({})));
}

TEST(Cripto, Ed25519AssinaEConfere) {
  // RFC 8032, section 7.1, test 1 (empty message).
  auto semente = h("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  Chave k;
  std::copy(semente.begin(), semente.end(), k.begin());
  auto pub = chavePublicaEd25519(k);
  ASSERT_TRUE(pub);
  EXPECT_EQ(x(*pub), "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  auto sig = assinarEd25519(k, {});
  ASSERT_TRUE(sig);
  EXPECT_EQ(
      x(*sig),
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd2"
      "5bf5f0595bbe24655141438e7a100b");

  auto par = novoParEd25519();
  ASSERT_TRUE(par);
  // The private half of a new pair derives its own public half again.
  EXPECT_EQ(chavePublicaEd25519(par->privada).value(), par->publica);
  auto outro = novoParEd25519().value();
  EXPECT_NE(outro.privada, par->privada);
  auto assinatura = assinarEd25519(par->privada, bytesDe("mensagem")).value();
  EXPECT_TRUE(verificarEd25519(par->publica, bytesDe("mensagem"), assinatura));
  // Another key, or one changed letter in the message, makes verification fail.
  EXPECT_FALSE(verificarEd25519(outro.publica, bytesDe("mensagem"), assinatura));
  EXPECT_FALSE(verificarEd25519(par->publica, bytesDe("mensagen"), assinatura));
}
