// The adapter list, the route table and the interface metric as Windows gives them,
// read only, on the loopback adapter that every PC (and wine) has.
#include "plataforma/adaptadores.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>

#include "apoio/processo.h"

using namespace varsolin;

TEST(AdaptadoresWindows, LoopbackComEnderecoIndiceEMetrica) {
  auto a = lerAdaptadores();
  ASSERT_TRUE(a) << a.error().texto;
  auto lo = std::ranges::find_if(*a, [](const RegistroAdaptador& x) { return x.tipo == TIPO_LOOPBACK; });
  ASSERT_NE(lo, a->end()) << a->size() << " adapters, none of them loopback";
  EXPECT_EQ(lo->estado, OPERACIONAL_ATIVO);
  EXPECT_FALSE(lo->temGateway);
  EXPECT_NE(lo->luid, 0u);
  EXPECT_NE(lo->indice, 0u);
  EXPECT_FALSE(lo->nome.empty());
  EXPECT_FALSE(lo->nomeAmigavel.empty());

  // 127.0.0.1 as a sockaddr_in (family 2, then the address in network order) of the
  // length the system reported.
  bool temLoopback = false;
  for (const auto& u : lo->unicast) {
    if (u.familia != Familia::ipv4) continue;
    EXPECT_GE(u.tamanho, 16);
    ASSERT_GE(u.bytes.size(), 8u);
    EXPECT_EQ(u.bytes[0] | u.bytes[1] << 8, 2);
    temLoopback |= u.bytes[4] == 127 && u.bytes[5] == 0 && u.bytes[6] == 0 && u.bytes[7] == 1;
  }
  EXPECT_TRUE(temLoopback) << lo->unicast.size() << " addresses";

  // The IP interface row and the adapter list agree on the metric.
  auto m = lerMetrica(lo->luid, Familia::ipv4);
  if (!m && m.error().codigo == ERROR_PROC_NOT_FOUND && teste::sobWine()) {
    [] { GTEST_SKIP() << "wine's iphlpapi has no IP interface row functions: metric not read"; }();
  } else {
    EXPECT_TRUE(m) << (m ? "" : m.error().texto);
    if (m) {
      EXPECT_EQ(m->metrica, lo->metrica);
    }
  }

  // The list of every adapter has it by the same name and LUID.
  auto todos = listarAdaptadores();
  ASSERT_TRUE(todos) << todos.error().texto;
  EXPECT_TRUE(std::ranges::any_of(
      *todos, [&](const Adaptador& x) { return x.luid == lo->luid && x.id == lo->nome; }));

  // Every route names an adapter of the list and a prefix an IPv4 route can have.
  auto rotas = lerRotasIpv4();
  ASSERT_TRUE(rotas) << rotas.error().texto;
  for (const auto& r : *rotas) {
    EXPECT_LE(r.prefixo, 32);
    EXPECT_TRUE(std::ranges::any_of(*todos, [&](const Adaptador& x) { return x.luid == r.luid; })) << r.luid;
  }
}
