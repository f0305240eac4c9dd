// What the player holds of a library file: only the held file is let go, a load of a file that is gone
// changes nothing, and a removal from the library lets the player go first.
#include "app/src/library/player_file.h"
#include "app/src/library/tests/library_fixture.h"
#include "app/src/store/library_files.h"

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

TEST_F(LibraryPlayer, ARemovalLetsThePlayerGoFirstEvenWhenItFails) {
  ScannedFile f;
  f.path = wav("a.wav").string();
  f.sha256 = std::string(64, 'b');
  f.format = "WAV";
  const std::int64_t id = library_insert_file(*lib.db, f).value();
  {
    auto lock = lib.db->lock();
    ASSERT_TRUE(
        lock->exec("CREATE TRIGGER keep BEFORE DELETE ON library_files BEGIN SELECT RAISE(ABORT, 'no'); END")
            .ok());
  }
  Player player;
  player.source = std::make_shared<SharedSource>();
  player.source->value = player_source::File{id};
  EXPECT_FALSE(library_remove_file_unloaded(player, lib, id).ok());
  EXPECT_TRUE(std::holds_alternative<player_source::None>(player.source->value));
  EXPECT_TRUE(library_file_summary(lib, id).ok());  // the row stays

  {
    auto lock = lib.db->lock();
    ASSERT_TRUE(lock->exec("DROP TRIGGER keep").ok());
  }
  EXPECT_TRUE(library_remove_file_unloaded(player, lib, id).ok());
  EXPECT_FALSE(library_file_summary(lib, id).ok());
}

}  // namespace
}  // namespace zv
