// Connection set-up timing against a real listener on loopback.
#include "protocolo/conexao.h"

#include <gtest/gtest.h>

using namespace varsolin;
using namespace std::chrono_literals;

TEST(TempoConexao, TresTentativasOMenorTempo) {
  auto escuta = EscutaTcp::abrir(0x7F000001, 0);
  ASSERT_TRUE(escuta) << escuta.error().texto;
  // The system completes the set-ups on its own; nobody needs to accept them.
  auto r = protocolo::TempoConexao({0x7F000001, escuta->porta()}, DiscadorTcp{});
  EXPECT_TRUE(r.ok);
  EXPECT_GE(r.tempo, 0ns);
  EXPECT_LT(r.tempo, 2s);
}

TEST(TempoConexao, TodasRecusadas) {
  std::uint16_t porta = 0;
  {
    auto escuta = EscutaTcp::abrir(0x7F000001, 0);
    ASSERT_TRUE(escuta);
    porta = escuta->porta();
  }
  auto r = protocolo::TempoConexao({0x7F000001, porta}, DiscadorTcp{});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.tempo, std::chrono::steady_clock::duration(-1));
}
