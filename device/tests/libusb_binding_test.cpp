// The libusb binding: grading of each double variant and of Debian's real
// libusb-1.0 with the log lines, the version text, the status tests, unloading,
// the error-name table and the pointer types' time-outs.
#include "device/libusb_binding.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "device/log.h"
#include "testing/log_reader.h"
#include "testing/test_files.h"
#include "testing/libusb_double/usb_double.h"

namespace {

// Every variant uses the same file name, so the folder alone picks the double's behaviour.
std::string Variant_File(const char* dir) { return std::string(dir) + "/" + QJV_LIBUSB_DOUBLE_FILE; }

// Every test gets a fresh log section at level 9 in its own folder, and the
// binding unloaded.
class LibusbBinding : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    log_ = dir_ + "/serial_log";
    Start_Log(log_, 500000, 1000, 9);
  }
  // Resets the status as well, because tests set LibUsb_Status directly.
  void TearDown() override {
    Unload_LibUsb();
    LibUsb_Status = -1;
    Stop_Log();
  }
  // Messages written since the section began (after its "Debug_Level=" line).
  std::vector<std::string> Messages() {
    return qjv_testing::LogMessages(log_);
  }
  qjv_testing::TempDir tmp_;
  std::string dir_, log_;
};

// True only when all seventeen required pointers are bound; every load graded 0 or above must
// satisfy it.
bool Required_Bound() {
  return LibUsb::libusb_interrupt_transfer && LibUsb::libusb_control_transfer && LibUsb::libusb_get_device_descriptor && LibUsb::libusb_open &&
         LibUsb::libusb_get_string_descriptor_ascii && LibUsb::libusb_close && LibUsb::libusb_has_capability && LibUsb::libusb_init &&
         LibUsb::libusb_exit && LibUsb::libusb_set_debug && LibUsb::libusb_open_device_with_vid_pid && LibUsb::libusb_detach_kernel_driver &&
         LibUsb::libusb_claim_interface && LibUsb::libusb_release_interface && LibUsb::libusb_attach_kernel_driver &&
         LibUsb::libusb_get_device_list && LibUsb::libusb_free_device_list;
}

// True if all required pointers are bound, or if any of the separately listed pointers is still
// set, including the hotplug, event and version ones.
bool Any_Bound() {
  return Required_Bound() || LibUsb::libusb_interrupt_transfer || LibUsb::libusb_get_device_descriptor ||
         LibUsb::libusb_hotplug_register_callback || LibUsb::libusb_hotplug_deregister_callback || LibUsb::libusb_handle_events ||
         LibUsb::libusb_get_version;
}

TEST_F(LibusbBinding, EachLibraryGetsItsGradeAndLogLines) {
  const std::string missing = dir_ + "/nowhere/libusb-1.0.so.0.1.0.22";
  const std::string no_function = "libusb: falha na carga de função";
  const std::string no_hotplug = "libusb sem libusb_hotplug_register_callback";
  const std::string no_version = "libusb sem libusb_get_version";
  // Grades: 2 with everything, 1 without hotplug, 0 without the version query whatever the hotplug
  // state, and -1 when a required function (libusb_handle_events included) or the file itself is
  // missing.
  struct Case {
    std::string file;
    int32_t grade;
    std::vector<std::string> log;
    bool hotplug_bound, version_bound;
  } cases[] = {
      {Variant_File(QJV_LIBUSB_DOUBLE_DIR_COMPLETE), 2, {}, true, true},
      {Variant_File(QJV_LIBUSB_DOUBLE_DIR_NO_HOTPLUG), 1, {no_hotplug}, false, true},
      {Variant_File(QJV_LIBUSB_DOUBLE_DIR_NO_VERSION), 0, {no_version}, true, false},
      {Variant_File(QJV_LIBUSB_DOUBLE_DIR_NO_HOTPLUG_NO_VERSION), 0, {no_hotplug, no_version}, false, false},
      {Variant_File(QJV_LIBUSB_DOUBLE_DIR_NO_HANDLE_EVENTS), -1, {no_function}, false, false},
      {Variant_File(QJV_LIBUSB_DOUBLE_DIR_MISSING_REQUIRED), -1, {no_function}, false, false},
      {missing, -1, {"libusb: falha na carga de " + missing}, false, false},
      {"libusb-1.0.so", 2, {}, true, true},  // Debian's real libusb-1.0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Counting first separates this load's lines from those of earlier iterations.
    size_t before = Messages().size();
    EXPECT_EQ(Load_LibUsb(c.file), c.grade);
    std::vector<std::string> lines = Messages();
    // An exact comparison, so an empty expected vector means the load logs nothing.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + long(before), lines.end()), c.log);
    if (c.grade >= 0) {
      EXPECT_NE(LibUsb_Handle, nullptr);
      EXPECT_TRUE(Required_Bound());
      EXPECT_EQ(LibUsb::libusb_hotplug_register_callback != nullptr, c.hotplug_bound);
      EXPECT_EQ(LibUsb::libusb_hotplug_deregister_callback != nullptr, c.hotplug_bound);
      EXPECT_EQ(LibUsb::libusb_handle_events != nullptr, c.hotplug_bound);
      // The three hotplug and event pointers are bound together; the version query is bound
      // independently.
      EXPECT_EQ(LibUsb::libusb_get_version != nullptr, c.version_bound);
    } else {
      // Refused or closed again: nothing left to call into.
      EXPECT_EQ(LibUsb_Handle, nullptr);
      EXPECT_FALSE(Any_Bound());
    }
    // Unloading between cases keeps each grade independent of the previous library.
    Unload_LibUsb();
  }
}

TEST_F(LibusbBinding, ASecondLoadBindsAfresh) {
  // A refused load followed by a good one must still bind fully.
  ASSERT_EQ(Load_LibUsb(Variant_File(QJV_LIBUSB_DOUBLE_DIR_MISSING_REQUIRED)), -1);
  ASSERT_EQ(Load_LibUsb(Variant_File(QJV_LIBUSB_DOUBLE_DIR_COMPLETE)), 2);
  EXPECT_TRUE(Required_Bound());
  // A library without the version query replaces the earlier pointers.
  ASSERT_EQ(Load_LibUsb(Variant_File(QJV_LIBUSB_DOUBLE_DIR_NO_HOTPLUG_NO_VERSION)), 0);
  EXPECT_EQ(LibUsb::libusb_get_version, nullptr);
  EXPECT_EQ(LibUsb::libusb_hotplug_register_callback, nullptr);
}

TEST_F(LibusbBinding, VersionTextHasFourNumbersWithoutLeadingZeros) {
  std::string file = Variant_File(QJV_LIBUSB_DOUBLE_DIR_COMPLETE);
  ASSERT_EQ(Load_LibUsb(file), 2);
  auto control = qjv_testing::UsbDouble::InProcess(file);
  control->Reset();
  EXPECT_EQ(LibUsb_Version(), "1.0.22.0");
  control->SetVersion(10, 2, 300, 4);
  EXPECT_EQ(LibUsb_Version(), "10.2.300.4");
  control->Reset();
  Unload_LibUsb();
  EXPECT_EQ(LibUsb_Version(), "?");  // nothing to ask

  ASSERT_EQ(Load_LibUsb("libusb-1.0.so"), 2);
  // Against the real library only the shape is checked: four dot-separated numbers.
  EXPECT_TRUE(std::regex_match(LibUsb_Version(), std::regex(R"([0-9]+\.[0-9]+\.[0-9]+\.[0-9]+)")))
      << LibUsb_Version();
}

TEST_F(LibusbBinding, BoundPointersReachTheLibraryWithFullTimeouts) {
  std::string file = Variant_File(QJV_LIBUSB_DOUBLE_DIR_COMPLETE);
  ASSERT_EQ(Load_LibUsb(file), 2);
  auto control = qjv_testing::UsbDouble::InProcess(file);
  control->Reset();
  ASSERT_EQ(LibUsb::libusb_init(nullptr), 0);
  control->Attach(0x3219, 0x0044);
  libusb_device** list = nullptr;
  // The list holds only the attached device, so list[0] is valid.
  ASSERT_EQ(LibUsb::libusb_get_device_list(nullptr, &list), 1);
  libusb_device_descriptor desc{};
  EXPECT_EQ(LibUsb::libusb_get_device_descriptor(list[0], &desc), 0);
  EXPECT_EQ(desc.idProduct, 0x0044);
  libusb_device_handle* h = nullptr;
  ASSERT_EQ(LibUsb::libusb_open(list[0], &h), 0);
  // The list is freed with unref set once the device is open; the counters checked at the end must
  // all reach 0.
  LibUsb::libusb_free_device_list(list, 1);
  // Time-outs above 16 bits arrive whole.
  unsigned char data[8] = {};
  int done = 0;
  // 100000 and 70000 both exceed 65535, the largest 16-bit value.
  EXPECT_EQ(LibUsb::libusb_interrupt_transfer(h, 2, data, 8, &done, 100000u), 0);
  EXPECT_EQ(control->LastTransferTimeout(), 100000);
  // The control transfer returns the bytes transferred, 1 here.
  EXPECT_EQ(LibUsb::libusb_control_transfer(h, 0x21, 9, 0x200, 0, data, 1, 70000u), 1);
  EXPECT_EQ(control->LastTransferTimeout(), 70000);
  LibUsb::libusb_close(h);
  LibUsb::libusb_exit(nullptr);
  // The double's counters confirm that close and exit released everything and that no call was
  // misused.
  EXPECT_EQ(control->OpenHandles(), 0);
  EXPECT_EQ(control->DeviceRefs(), 0);
  EXPECT_EQ(control->MisuseCount(), 0);
  control->Reset();
}

TEST_F(LibusbBinding, UnloadClosesOnceAndLeavesNothingToCall) {
  // With nothing loaded, the unload reports false.
  EXPECT_FALSE(Unload_LibUsb());
  ASSERT_EQ(Load_LibUsb(Variant_File(QJV_LIBUSB_DOUBLE_DIR_COMPLETE)), 2);
  // Setting the status by hand shows that the unload resets it to -1.
  LibUsb_Status = 2;
  EXPECT_TRUE(Unload_LibUsb());
  EXPECT_EQ(LibUsb_Handle, nullptr);
  EXPECT_FALSE(Any_Bound());
  EXPECT_EQ(LibUsb_Status, -1);
  EXPECT_FALSE(Unload_LibUsb());
}

TEST(LibusbStatus, TestsLookOnlyAtTheStatus) {
  struct Case {
    int32_t status;
    bool ok, versioned, hotplug;
  } cases[] = {{-1, false, false, false}, {0, true, false, false}, {1, true, true, false}, {2, true, true, true}};
  for (const Case& c : cases) {
    LibUsb_Status = c.status;
    EXPECT_EQ(Usb_Ok(), c.ok) << c.status;
    EXPECT_EQ(Usb_Versioned(), c.versioned) << c.status;
    EXPECT_EQ(Usb_Hotplug(), c.hotplug) << c.status;
  }
  LibUsb_Status = -1;
  // Nothing was loaded in this test, so the version text is still "?".
  EXPECT_EQ(LibUsb_Version_Str, "?");
}

TEST(LibusbErrors, ErrorNameReadsTheLastErrorAndClampsItsIndex) {
  EXPECT_EQ(Get_Last_Usb_Error(), 0);
  // Error_Name writes the stored code to its argument and picks the entry: 0 and positive codes
  // give LIBUSB_SUCCESS, and anything below -12 (such as -99 or INT32_MIN) gives the -12 entry.
  struct Case {
    int32_t code;
    const char* text;
  } cases[] = {
      {0, "LIBUSB_SUCCESS = 0"},
      {7, "LIBUSB_SUCCESS = 0"},
      {-1, "LIBUSB_ERROR_IO = -1"},
      {-4, "LIBUSB_ERROR_NO_DEVICE = -4"},
      {-7, "LIBUSB_ERROR_TIMEOUT = -7"},
      {-12, "LIBUSB_ERROR_NOT_SUPPORTED = -12"},
      {-13, "LIBUSB_ERROR_NOT_SUPPORTED = -12"},
      {-99, "LIBUSB_ERROR_NOT_SUPPORTED = -12"},
      {INT32_MIN, "LIBUSB_ERROR_NOT_SUPPORTED = -12"},
  };
  for (const Case& c : cases) {
    Set_Last_Usb_Error(c.code);
    EXPECT_EQ(Get_Last_Usb_Error(), c.code);
    int32_t stored = 12345;
    EXPECT_EQ(Error_Name(stored), c.text) << c.code;
    EXPECT_EQ(stored, c.code);
  }
  Set_Last_Usb_Error(0);
  // The table follows libusb's own names (asked of Debian's libusb, which calls 0
  // "LIBUSB_SUCCESS / LIBUSB_TRANSFER_COMPLETED"), in code order.
  void* real = dlopen("libusb-1.0.so", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(real, nullptr) << dlerror();
  auto name = reinterpret_cast<const char* (*)(int)>(dlsym(real, "libusb_error_name"));
  ASSERT_NE(name, nullptr);
  // Entry i must equal the real library's name for -i, then " = " and the code; for example, entry
  // 4 ends with " = -4".
  for (int i = 1; i <= 12; ++i)
    EXPECT_EQ(std::string(LibUsb_Error_Names[i]), std::string(name(-i)) + " = " + std::to_string(-i));
  dlclose(real);
}

// Found by file name through LD_LIBRARY_PATH, as the start-up loads it
// (registered separately with the complete variant's folder on the path).
TEST(LibusbByName, TheDoubleIsFoundByItsFileName) {
  const char* path = std::getenv("LD_LIBRARY_PATH");
  // Skipped unless the complete variant's folder is on LD_LIBRARY_PATH, the only setup where the
  // bare file name resolves to the double.
  if (path == nullptr || std::string(path).find(QJV_LIBUSB_DOUBLE_DIR_COMPLETE) == std::string::npos)
    GTEST_SKIP() << "runs only with the complete double's folder on LD_LIBRARY_PATH";
  // A bare file name makes the dynamic loader search the library path.
  ASSERT_EQ(Load_LibUsb(QJV_LIBUSB_DOUBLE_FILE), 2);
  // Variant() shows which double answered, confirming the complete variant was found.
  EXPECT_EQ(qjv_testing::UsbDouble::InProcess()->Variant(), "complete");
  EXPECT_EQ(LibUsb_Version(), "1.0.22.0");
  EXPECT_TRUE(Unload_LibUsb());
}

}  // namespace
