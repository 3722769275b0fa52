// Input event devices without a device: the request codes against the Linux
// headers and the ABNT2 character tables (no LED lit, Shift from the bitmap).
#include "device/input_events.h"

#include <gtest/gtest.h>
#include <linux/input.h>
#include <linux/uinput.h>

namespace {

using namespace Ioctl_Codes;

// Equal to the Linux standard's values, checked when compiling and when running.
static_assert(Eviocgversion == EVIOCGVERSION);
static_assert(Eviocgid == EVIOCGID);
static_assert(Eviocrmff == EVIOCRMFF);
static_assert(Eviocgeffects == EVIOCGEFFECTS);
static_assert(Eviocgrab == EVIOCGRAB);
static_assert(Ui_Dev_Create == UI_DEV_CREATE);
static_assert(Ui_Dev_Destroy == UI_DEV_DESTROY);
static_assert(Ui_Set_Evbit == UI_SET_EVBIT);
static_assert(Ui_Set_Keybit == UI_SET_KEYBIT);

TEST(RequestCodes, EqualTheLinuxHeaders) {
  struct Case {
    const char* name;
    unsigned long ours, linux_value;
  } cases[] = {
      {"EVIOCGKEY(96)", Eviocgkey(96), EVIOCGKEY(96)},   {"EVIOCGLED(2)", Eviocgled(2), EVIOCGLED(2)},
      {"EVIOCGPHYS(256)", Eviocgphys(256), EVIOCGPHYS(256)}, {"EVIOCGKEY(1)", Eviocgkey(1), EVIOCGKEY(1)},
      {"EVIOCGVERSION", Eviocgversion, EVIOCGVERSION},   {"EVIOCGID", Eviocgid, EVIOCGID},
      {"EVIOCRMFF", Eviocrmff, EVIOCRMFF},               {"EVIOCGEFFECTS", Eviocgeffects, EVIOCGEFFECTS},
      {"EVIOCGRAB", Eviocgrab, EVIOCGRAB},               {"UI_DEV_CREATE", Ui_Dev_Create, UI_DEV_CREATE},
      {"UI_DEV_DESTROY", Ui_Dev_Destroy, UI_DEV_DESTROY}, {"UI_SET_EVBIT", Ui_Set_Evbit, UI_SET_EVBIT},
      {"UI_SET_KEYBIT", Ui_Set_Keybit, UI_SET_KEYBIT},
  };
  for (const Case& c : cases) EXPECT_EQ(c.ours, c.linux_value) << c.name;
  // The composition and its shorthands follow the rule direction, size, type, number.
  EXPECT_EQ(Ioc(Ioc_Read, 'E', 0x18, 96), 0x80604518u);
  EXPECT_EQ(Io('U', 1), (unsigned long)_IO('U', 1));
  EXPECT_EQ(Ior('E', 0x84, 4), (unsigned long)_IOR('E', 0x84, int));
  EXPECT_EQ(Iow('E', 0x90, 4), (unsigned long)_IOW('E', 0x90, int));
}

TKeyboardState With_Keys(std::initializer_list<int> keys) {
  TKeyboardState s{};
  for (int k : keys) s[size_t(k) / 8] |= uint8_t(1u << (k % 8));
  return s;
}

char Char_Of(uint16_t code, const TKeyboardState& state) {
  char c = 'X';
  Key_Char(code, state, c);
  return c;
}

TEST(KeyChar, AbntTablesWithoutLocksLit) {
  const TKeyboardState plain{};
  const TKeyboardState left_shift = With_Keys({42});
  const TKeyboardState right_shift = With_Keys({54});
  struct Case {
    uint16_t code;
    char plain, shifted;
  } cases[] = {
      // digits
      {2, '1', '!'}, {3, '2', '@'}, {4, '3', '#'}, {5, '4', '$'}, {6, '5', '%'}, {7, '6', '"'},
      {8, '7', '&'}, {9, '8', '*'}, {10, '9', '('}, {11, '0', ')'},
      // letters: Shift gives upper case
      {16, 'q', 'Q'}, {25, 'p', 'P'}, {30, 'a', 'A'}, {38, 'l', 'L'}, {39, 'c', 'C'}, {44, 'z', 'Z'},
      {50, 'm', 'M'},
      // symbols
      {12, '-', '_'}, {13, '=', '+'}, {26, 0, '`'}, {27, '[', '{'}, {40, '~', '^'}, {41, '\'', '"'},
      {43, ']', '}'}, {51, ',', '<'}, {52, '.', '>'}, {86, '\\', '|'},
      // keypad without Num Lock: operators only
      {55, '*', '*'}, {74, '-', '-'}, {78, '+', '+'}, {98, '/', '/'}, {71, 0, 0}, {82, 0, 0}, {83, 0, 0},
      // control keys
      {14, 8, 8}, {15, 9, 9}, {28, 13, 13}, {96, 13, 13},
      // no character
      {0, 0, 0}, {1, 0, 0}, {29, 0, 0}, {57, 0, 0}, {87, 0, 0}, {300, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Char_Of(c.code, plain), c.plain) << "code " << c.code;
    EXPECT_EQ(Char_Of(c.code, left_shift), c.shifted) << "code " << c.code << " with left Shift";
    EXPECT_EQ(Char_Of(c.code, right_shift), c.shifted) << "code " << c.code << " with right Shift";
  }
}

}  // namespace
