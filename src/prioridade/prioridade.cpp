/*
 * Keeps the adapters' route metric order and restores their own metrics. The file holds "ordem",
 * the preferred adapter ids, and "original", the metrics found before the first change, keyed by
 * adapter id and family. ordenar sorts links by that order. aplicar writes metrics 5, 10, 15… in
 * list order, recording each first-seen original. restaurar writes the recorded ones back and
 * empties both. Every change goes through salvar to the file given to novaPrioridade.
 */
#include "prioridade/prioridade.h"

#include <algorithm>
#include <limits>

#include "base/arquivos.h"
#include "base/json.h"
#include "base/log.h"
#include "base/texto.h"

namespace varsolin {

namespace {

// Each adapter is handled for IPv4, then IPv6.
constexpr Familia FAMILIAS[] = {Familia::ipv4, Familia::ipv6};

// Each member is decoded on its own, so that a damaged order never costs the
// recorded settings, which are the only way back to the adapters' own metrics.
Resultado<std::vector<std::string>> lerOrdem(const Json& j) {
  // A null member is an empty order. Any item that is not text fails the whole list.
  std::vector<std::string> r;
  if (j.is_null()) return r;
  if (!j.is_array()) return falha("ordem nao e uma lista");
  for (const auto& e : j) {
    if (!e.is_string()) return falha("ordem tem um item que nao e texto");
    r.push_back(e.get<std::string>());
  }
  return r;
}

Resultado<std::map<std::string, metricaOriginal>> lerOriginal(const Json& j) {
  // Null entries are skipped. A field that is missing or null keeps metricaOriginal's default.
  std::map<std::string, metricaOriginal> r;
  if (j.is_null()) return r;
  if (!j.is_object()) return falha("original nao e um objeto");
  for (const auto& [chave, v] : j.items()) {
    if (v.is_null()) continue;
    if (!v.is_object()) return falha("original de " + chave + " nao e um objeto");
    metricaOriginal m;
    if (auto a = v.find("automatica"); a != v.end() && !a->is_null()) {
      if (!a->is_boolean()) return falha("automatica de " + chave + " nao e true nem false");
      m.Automatica = a->get<bool>();
    }
    if (auto n = v.find("metrica"); n != v.end() && !n->is_null()) {
      // Only unsigned numbers up to 4294967295 fit the 32-bit metric; a negative or larger value
      // fails the whole map.
      if (!n->is_number_unsigned() || n->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
        return falha("metrica de " + chave + " fora do intervalo");
      m.Metrica = n->get<std::uint32_t>();
    }
    r[chave] = m;
  }
  return r;
}

}  // namespace

std::string chaveOriginal(const std::string& id, Familia familia) {
  // The adapter id, a slash, then the family's integer value.
  return formatar("%s/%d", id, int(familia));
}

Prioridade novaPrioridade(const std::filesystem::path& arquivo) {
  auto texto = lerArquivo(arquivo);
  // An unreadable file gives an empty Prioridade, but arquivo is still set, so the next salvar
  // creates the file.
  Prioridade p = texto ? prioridadeDeTexto(*texto) : Prioridade{};
  p.arquivo = arquivo;
  return p;
}

Prioridade prioridadeDeTexto(std::string_view texto) {
  Prioridade p;
  auto j = lerJson(texto);
  // Unparsable text is logged and gives an empty result; a null document gives one silently.
  if (!j) {
    logf("prioridade: %v", j.error());
    return p;
  }
  if (!j->is_object()) {
    if (!j->is_null()) logf("prioridade: %v", "arquivo nao e um objeto json");
    return p;
  }
  if (auto m = j->find("ordem"); m != j->end()) {
    if (auto o = lerOrdem(*m))
      p.Ordem = std::move(*o);
    else
      logf("prioridade: %v", o.error());
  }
  if (auto m = j->find("original"); m != j->end()) {
    if (auto o = lerOriginal(*m))
      p.Original = std::move(*o);
    else
      logf("prioridade: %v", o.error());
  }
  return p;
}

void Prioridade::ordenar(std::vector<infoLink>& links) const {
  // Links listed in Ordem rank by their position. The rest come after all of them, by rankTipo.
  // With Ordem {"b","a"}, "b" ranks 0, "a" ranks 1, and an unlisted link whose rankTipo is 2 ranks
  // 4. The stable sort keeps equal ranks in input order.
  auto rank = [&](const infoLink& l) {
    auto it = std::find(Ordem.begin(), Ordem.end(), l.id);
    if (it != Ordem.end()) return size_t(it - Ordem.begin());
    return Ordem.size() + size_t(rankTipo(l.tipo));
  };
  std::stable_sort(links.begin(), links.end(),
                   [&](const infoLink& a, const infoLink& b) { return rank(a) < rank(b); });
}

void Prioridade::tornarPrincipal(const std::string& id, const std::vector<infoLink>& links) {
  // The id goes first, then the given links, then the older entries, each only once. With Ordem
  // {x,y}, links {y,z} and id z, the new order is {z,y,x}.
  std::vector<std::string> nova{id};
  auto acrescentar = [&](const std::string& x) {
    if (std::find(nova.begin(), nova.end(), x) == nova.end()) nova.push_back(x);
  };
  for (const auto& l : links) acrescentar(l.id);
  for (const auto& x : Ordem) acrescentar(x);
  Ordem = std::move(nova);
  salvar();
}

void Prioridade::aplicar(const std::vector<infoLink>& links) {
  bool anotou = false;
  for (size_t i = 0; i < links.size(); i++) {
    const auto& l = links[i];
    // The metric grows with position: the first link gets 5, the third 15.
    auto alvo = std::uint32_t(5 * (i + 1));
    for (Familia f : FAMILIAS) {
      auto atual = sistema.ler(l.luid, f);
      if (!atual) continue;  // that family is not in use on this adapter
      // An adapter already fixed at its target needs no write and records nothing.
      if (!atual->automatica && atual->metrica == alvo) continue;
      // try_emplace keeps the first original seen. A later run, finding the metric this program
      // wrote, does not replace the adapter's own value. The record stays even when the write
      // below fails.
      if (Original.try_emplace(chaveOriginal(l.id, f), metricaOriginal{atual->automatica, atual->metrica})
              .second)
        anotou = true;
      if (auto r = sistema.gravar(l.luid, f, {false, alvo}); !r) logf("prioridade %s: %v", l.nome, r.error());
    }
  }
  if (anotou) salvar();
}

// Only adapters present now get their metric back. Then every record is cleared and saved, those
// of absent adapters included. Write errors are only logged, and the result is still success.
Resultado<> Prioridade::restaurar() {
  auto adaptadores = sistema.adaptadores();
  if (!adaptadores) return falha(adaptadores.error());
  for (const auto& a : *adaptadores) {
    for (Familia f : FAMILIAS) {
      auto it = Original.find(chaveOriginal(a.id, f));
      if (it == Original.end()) continue;
      if (auto r = sistema.gravar(a.luid, f, {it->second.Automatica, it->second.Metrica}); !r)
        logf("restaurando %s: %v", a.nome, r.error());
    }
  }
  Ordem.clear();
  Original.clear();
  salvar();
  return {};
}

std::string Prioridade::json() const {
  JsonOrdenado j;
  // An empty order is written as null. "original" is always an object, even when nothing has been
  // recorded.
  j["ordem"] = Ordem.empty() ? JsonOrdenado(nullptr) : JsonOrdenado(Ordem);
  j["original"] = JsonOrdenado::object();
  for (const auto& [chave, m] : Original) {
    JsonOrdenado v;
    v["automatica"] = m.Automatica;
    v["metrica"] = m.Metrica;
    j["original"][chave] = std::move(v);
  }
  return jsonTexto(j, true);
}

void Prioridade::salvar() const {
  // A failed write is only logged; the values in memory stay as they are.
  if (auto r = escreverArquivo(arquivo, json()); !r) logf("prioridade: %v", r.error());
}

}  // namespace varsolin
