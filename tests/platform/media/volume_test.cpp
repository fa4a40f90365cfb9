// Volume objects: the fake the tests use, and "none" where the machine has
// neither a sound server nor a mixer control.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/media/volume.h"

namespace {

using media::VolumeDevice;

TEST(VolumeTest, TheFakeKeepsEachDevicesLevelAndRefusesValuesOutOfRange) {
  ::setenv("SITE_VOLUME", "fake", 1);
  auto output = media::OpenVolume(VolumeDevice::kOutput);
  auto input = media::OpenVolume(VolumeDevice::kInput);
  ::unsetenv("SITE_VOLUME");
  ASSERT_EQ(output->Kind(), "fake");
  struct Case {
    int set;
    bool accepted;
    int after;
  };
  ASSERT_TRUE(output->Set(40));
  for (const Case& c :
       {Case{0, true, 0}, Case{100, true, 100}, Case{101, false, 100}, Case{-1, false, 100}, Case{73, true, 73}}) {
    SCOPED_TRACE(c.set);
    EXPECT_EQ(output->Set(c.set), c.accepted);
    EXPECT_EQ(output->Get(), c.after);
  }
  ASSERT_TRUE(input->Set(12));
  EXPECT_EQ(output->Get(), 73);
  EXPECT_EQ(media::FakeVolumeLevel(VolumeDevice::kInput), 12);
  // Another object of the same device sees the same level.
  EXPECT_EQ(media::OpenFakeVolume(VolumeDevice::kOutput)->Get(), 73);
}

TEST(VolumeTest, WithoutAnyVolumeReadsGiveMinusOneAndChangesAreRefused) {
  ::setenv("SITE_VOLUME", "none", 1);
  auto none = media::OpenVolume(VolumeDevice::kOutput);
  ::unsetenv("SITE_VOLUME");
  EXPECT_EQ(none->Get(), -1);
  EXPECT_FALSE(none->Set(50));
}

TEST(VolumeTest, AServerOrCardThatIsNotThereGivesNoObject) {
  // A server address nobody listens on, and a card that does not exist.
  ::setenv("PULSE_SERVER", "unix:/nonexistent/pulse/native", 1);
  EXPECT_EQ(media::OpenPulseVolume(VolumeDevice::kOutput), nullptr);
  ::unsetenv("PULSE_SERVER");
  EXPECT_EQ(media::OpenAlsaVolume(VolumeDevice::kInput, "hw:97"), nullptr);
}

}  // namespace
