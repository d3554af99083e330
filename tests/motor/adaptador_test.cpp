// The identity of the engine's adapter device, which the clean-up looks for.
#include "motor/adaptador.h"

#include <gtest/gtest.h>

using namespace varsolin;

// MD5("wintunQuendrix") read as a GUID: Data1..3 little-endian. A byte-order slip here
// would only show on a real Windows PC, where the clean-up would find nothing.
TEST(AdaptadorMotor, GuidECaminhoDoDispositivo) {
  Guid g = guidTun();
  EXPECT_EQ(g.data1, 0x8059F9D8u);
  EXPECT_EQ(g.data2, 0x9152u);
  EXPECT_EQ(g.data3, 0x4098u);
  EXPECT_EQ(g.data4, (std::array<std::uint8_t, 8>{0x53, 0x54, 0x50, 0xC7, 0x31, 0x86, 0x64, 0x4F}));
  auto c = caminhoDispositivo(g);
  EXPECT_EQ(c, "SWD\\WINTUN\\{8059F9D8-9152-4098-5354-50C73186644F}");
  EXPECT_EQ(c.size(), 49u);
  // Upper-case hex with leading zeros kept.
  Guid z;
  z.data1 = 0xA;
  z.data4[7] = 0xB;
  EXPECT_EQ(caminhoDispositivo(z), "SWD\\WINTUN\\{0000000A-0000-0000-0000-00000000000B}");
}
