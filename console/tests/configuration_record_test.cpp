// The device configuration record the console program hands the device library.
#include <gtest/gtest.h>

#include <string>

#include "console/u_pesquisa.h"

namespace {

// The whole array: the text, then zeros to its end.
std::string Padded(const std::string& text, size_t size) {
  return text + std::string(size - text.size(), '\0');
}

template <size_t N>
std::string Bytes(const char (&array)[N]) {
  return std::string(array, N);
}

TEST(ConfigurationRecord, HoldsTheCallbacksTheTextsAndOneFilterZeroPadded) {
  const _TVCPCBDesc desc = U_Pesquisa::ConfigurationRecord();
  EXPECT_EQ(desc.Arrival, &U_Pesquisa::TecladoConectado);
  EXPECT_EQ(desc.Removal, &U_Pesquisa::TecladoRemovido);
  EXPECT_EQ(Bytes(desc.Interface_Guid), Padded("{A5DCBF10-6530-11D2-901F-00C04FB951ED}", 51));
  EXPECT_EQ(Bytes(desc.Device_Desc), Padded("Kelm Device", 51));
  for (const auto& name : desc.Port_Names) EXPECT_EQ(Bytes(name), std::string(51, '\0'));
  EXPECT_EQ(Bytes(desc.Hw_Ids[0]), Padded("VID_3219&PID_0013", 32));
  for (size_t row = 1; row < 10; ++row)
    EXPECT_EQ(Bytes(desc.Hw_Ids[row]), std::string(32, '\0')) << "row " << row;
}

}  // namespace
