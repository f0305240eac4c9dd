// What the player holds of a library file: only the held file is let go, and a load of a file that is
// gone changes nothing.
#include "app/src/library/player_file.h"
#include "app/src/library/tests/library_fixture.h"

namespace zv {
namespace {
using testing::LibraryFixture;

using LibraryPlayer = LibraryFixture;

TEST_F(LibraryPlayer, UnloadsOnlyTheHeldFileAndRefusesAGoneOne) {
  Player player;
  player.source = std::make_shared<SharedSource>();
  player.source->value = player_source::File{7};
  player_unload_file(player, 8);
  ASSERT_TRUE(std::holds_alternative<player_source::File>(player.source->value));
  player_unload_file(player, 7);
  EXPECT_TRUE(std::holds_alternative<player_source::None>(player.source->value));

  player.source->value = player_source::File{3};
  auto r = player_load_file(player, lib, 42, true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "store.error");
  EXPECT_EQ(std::get<player_source::File>(player.source->value).file_id, 3);
}

}  // namespace
}  // namespace zv
