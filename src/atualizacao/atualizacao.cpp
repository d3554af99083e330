/*
 * Handles the update manifest. decodificar reads the JSON into an Atualizacao, Conferir checks the
 * Ed25519 signature over Mensagem and only then the fields' form, and assinar produces that
 * signature. Mensagem is the one text that both signing and verifying use, so both sides depend on
 * its exact layout. partes parses versions, and Maior and substituiOferta compare them.
 * arquivoValido limits the file name to something that stays inside the download folder.
 */
#include "atualizacao/atualizacao.h"

#include <limits>

#include "base/cripto.h"
#include "base/json.h"
#include "base/texto.h"

namespace varsolin::atualizacao {

std::string Atualizacao::Mensagem() const {
  std::string m = "Varsolin atualizacao v1\n";
  m += Versao;
  m += '\n';
  m += Arquivo;
  m += '\n';
  m += std::to_string(Tamanho);
  m += '\n';
  m += SHA256;
  m += '\n';
  // Notas comes last, so line feeds inside it stay within the final field.
  m += Notas;
  return m;
}

Resultado<> Atualizacao::Conferir(std::string_view chavePublica) const {
  auto chave = cripto::deBase64(chavePublica);
  // An Ed25519 public key is exactly 32 bytes.
  if (!chave || chave->size() != 32) return falha("chave publica invalida");
  auto assinatura = cripto::deBase64(Assinatura);
  if (!assinatura) return falha("assinatura invalida");
  auto m = Mensagem();
  if (!cripto::verificarEd25519(*chave, cripto::bytesDe(m), *assinatura)) return falha("assinatura invalida");
  // The form is checked only after the signature: an unsigned manifest always reads
  // as a bad signature, whatever it holds.
  if (!partes(Versao) || Tamanho <= 0 || SHA256.size() != 64 || !arquivoValido(Arquivo))
    return falha("atualizacao mal formada");
  return {};
}

Resultado<> assinar(Atualizacao& a, const cripto::Chave& privada) {
  auto m = a.Mensagem();
  auto sig = cripto::assinarEd25519(privada, cripto::bytesDe(m));
  if (!sig) return falha(sig.error());
  a.Assinatura = cripto::base64(*sig);
  return {};
}

namespace {
// A member that is absent or null keeps its zero value, as the store's other readers do.
const Json* membro(const Json& j, const char* nome) {
  auto it = j.find(nome);
  if (it == j.end() || it->is_null()) return nullptr;
  return &*it;
}

Resultado<> texto(const Json& j, const char* nome, std::string& destino) {
  const Json* m = membro(j, nome);
  if (!m) return {};
  if (!m->is_string()) return falha(formatar("atualizacao: \"%s\" nao e texto", nome));
  destino = m->get<std::string>();
  return {};
}
}  // namespace

Resultado<Atualizacao> decodificar(std::string_view json) {
  auto j = lerJson(json);
  if (!j) return falha(j.error());
  if (!j->is_object()) return falha("atualizacao: o documento nao e um objeto");
  Atualizacao a;
  // The five text members are read in turn, and the first one of the wrong type ends decoding.
  for (auto [nome, destino] :
       {std::pair{"versao", &a.Versao}, std::pair{"arquivo", &a.Arquivo}, std::pair{"sha256", &a.SHA256},
        std::pair{"notas", &a.Notas}, std::pair{"assinatura", &a.Assinatura}})
    if (auto r = texto(*j, nome, *destino); !r) return falha(r.error());
  if (const Json* t = membro(*j, "tamanho")) {
    // Signed integers are taken as they are. Unsigned ones pass only up to the int64 maximum, so
    // 9223372036854775808 fails, as do fractions and strings.
    if (t->is_number_integer() && !t->is_number_unsigned()) {
      a.Tamanho = t->get<std::int64_t>();
    } else if (t->is_number_unsigned() &&
               t->get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
      a.Tamanho = std::int64_t(t->get<std::uint64_t>());
    } else {
      return falha("atualizacao: \"tamanho\" nao e um inteiro de 64 bits");
    }
  }
  return a;
}

std::string codificar(const Atualizacao& a) {
  JsonOrdenado j;
  // Members are set in the manifest's order, which the ordered JSON keeps.
  j["versao"] = a.Versao;
  j["arquivo"] = a.Arquivo;
  j["tamanho"] = a.Tamanho;
  j["sha256"] = a.SHA256;
  j["notas"] = a.Notas;
  j["assinatura"] = a.Assinatura;
  return jsonTexto(j, true);
}

namespace {
// An ordinary string-to-integer conversion: an optional sign, then digits, nothing else.
std::optional<std::int64_t> inteiro(std::string_view s) {
  bool negativo = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negativo = s[0] == '-';
    s.remove_prefix(1);
  }
  // An empty text or a lone sign is not a number.
  if (s.empty()) return std::nullopt;
  // Accumulate towards the negative side, which holds one more value.
  constexpr std::int64_t menor = std::numeric_limits<std::int64_t>::min();
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    int d = c - '0';
    // v is never positive. The check rejects a step that would go below the minimum: with d = 8,
    // (min + 8) / 10 = -922337203685477580, and that value times 10 minus 8 is exactly min, so it
    // is allowed.
    if (v < (menor + d) / 10) return std::nullopt;
    v = v * 10 - d;
  }
  if (negativo) return v;
  // "9223372036854775808" reaches min, which has no positive counterpart, so it fails. The same
  // digits with "-" succeed.
  if (v == menor) return std::nullopt;
  return -v;
}
}  // namespace

std::optional<std::array<std::int64_t, 3>> partes(std::string_view versao) {
  std::array<std::int64_t, 3> r{};
  size_t n = 0;
  for (;;) {
    auto ponto = versao.find('.');
    if (n == r.size()) return std::nullopt;
    auto v = inteiro(versao.substr(0, ponto));
    // Negative parts are rejected ("1.-2.3"), while "+1.2.3" is accepted. An empty part, as in
    // "1..3", fails in inteiro.
    if (!v || *v < 0) return std::nullopt;
    r[n++] = *v;
    if (ponto == std::string_view::npos) break;
    versao.remove_prefix(ponto + 1);
  }
  // Fewer than three parts, as in "1.2", fail.
  if (n != r.size()) return std::nullopt;
  return r;
}

bool Maior(std::string_view a, std::string_view b) {
  auto pa = partes(a), pb = partes(b);
  if (!pa || !pb) return false;
  // The arrays compare element by element, so 1.10.0 is higher than 1.9.9.
  return *pa > *pb;
}

bool arquivoValido(std::string_view a) {
  if (a.empty() || a == "." || a == "..") return false;
  for (unsigned char c : a)
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return false;
  if (a.back() == '.' || a.back() == ' ') return false;
  // Windows opens a device for these names in any folder, with any extension.
  auto base = minusculas(a.substr(0, a.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (std::string_view d : {"con", "prn", "aux", "nul", "conin$", "conout$"})
    if (base == d) return false;
  // Any digit counts, so "com0" and "LPT9.log" are both rejected.
  if (base.size() == 4 && (base.starts_with("com") || base.starts_with("lpt")) && base[3] >= '0' &&
      base[3] <= '9')
    return false;
  return true;
}

bool substituiOferta(const Atualizacao* oferta, const Atualizacao& nova, std::string_view rodando) {
  if (!Maior(nova.Versao, rodando)) return false;
  // With no offer, any higher version replaces it.
  return !oferta || oferta->Versao != nova.Versao;
}

}  // namespace varsolin::atualizacao
