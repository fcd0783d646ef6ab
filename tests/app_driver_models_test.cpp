// The printer application's driver table: names found by name, and the
// driver a device's IEEE 1284 model picks.

#include <string>

#include <gtest/gtest.h>

#include "app/driver_models.h"

namespace {

TEST(DriverModels, EachRowIsFoundByItsName)
{
  for (const DriverModel& model : kDriverModels) {
    EXPECT_EQ(FindDriverModel(model.name), &model);
    // Its device ID names the model it matches.
    EXPECT_NE(std::string(model.deviceId).find(std::string("MDL:") + model.deviceModel + ";"),
              std::string::npos)
        << model.deviceId;
    EXPECT_NE(std::string(model.name).find(std::to_string(model.dpi)), std::string::npos);
  }
  EXPECT_EQ(FindDriverModel("kq212"), nullptr);
  EXPECT_EQ(FindDriverModel(""), nullptr);
  EXPECT_EQ(FindDriverModel(nullptr), nullptr);
}

struct DeviceCase {
  const char* model;   // MDL of the device ID
  const char* driver;  // nullptr: not ours
};

TEST(DriverModels, ADevicesModelPicksTheLongestMatchingRow)
{
  const DeviceCase cases[] = {
      {"KQ212", "kq212_203dpi"},
      {"kq212", "kq212_203dpi"},
      {"KQ212 300", "kq212_300dpi"},
      {"KQ212 300 dpi", "kq212_300dpi"},  // as PAPPL writes the 300 dpi printer's ID
      {"KQ212 Plus", "kq212_203dpi"},
      {"KQ21", nullptr},
      {"ZD420", nullptr},
      {"", nullptr},
      {nullptr, nullptr},
  };
  for (const DeviceCase& c : cases) {
    const DriverModel* model = DriverModelForDevice(c.model);
    SCOPED_TRACE(c.model ? c.model : "(none)");
    if (c.driver == nullptr) {
      EXPECT_EQ(model, nullptr);
    } else {
      ASSERT_NE(model, nullptr);
      EXPECT_STREQ(model->name, c.driver);
    }
  }
}

}  // namespace
