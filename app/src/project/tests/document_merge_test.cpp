// Two copies of one document edited apart, merged: each edit kept, mine where both touched one field.
#include "app/src/project/document_merge.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/src/project/document_json.h"

namespace zv {
namespace {

// The name and path derive from the id; the other values are the same for each track, so a
// difference after a merge comes from a case's edit. The values are positional: reordering the
// members of Track or TrackSource would change what they set.
Track merge_track(const std::string& id) {
  return Track{id,   "Piste " + id, TrackSource{"/m/" + id + ".wav", std::string(64, 'a'), 1000, 48000, 2},
               0.0f, 0.0f,          false,
               false};
}

// The common ancestor for each case. Its modifiedAt of 10 lies below the 20 and 30 given to the
// two sides.
Document merge_base() {
  Document d;
  d.id = "0123456789abcdef";
  d.name = "Demo";
  d.createdAt = 1;
  d.modifiedAt = 10;
  d.tracks = {merge_track("a"), merge_track("b"), merge_track("c")};
  return d;
}

// Joining without a separator stays unambiguous because the ids here are one letter: the reorder
// case gives "ca".
std::string merged_ids(const Document& d) {
  std::string out;
  for (const auto& t : d.tracks) out += t.id;
  return out;
}

// Points into d.tracks, so the result is good only until that vector changes. The cases
// dereference it unchecked and so must name an id that merge_base has.
Track* track_in(Document& d, const std::string& id) {
  for (auto& t : d.tracks) {
    if (t.id == id) return &t;
  }
  return nullptr;
}

TEST(DocumentMerge, EveryEditOfEitherSideIsKept) {
  using Edit = std::function<void(Document&)>;
  struct Case {
    const char* what;
    Edit other, mine;
    std::function<void(Document&)> want;  // applied to the base
  } cases[] = {
      {"one field each, on one track", [](Document& d) { track_in(d, "a")->gainDb = -5.0f; },
       [](Document& d) { track_in(d, "a")->pan = 0.5f; },
       [](Document& d) {
         track_in(d, "a")->gainDb = -5.0f;
         track_in(d, "a")->pan = 0.5f;
       }},
      {"the same field: mine, the later edit", [](Document& d) { d.masterDb = -5.0f; },
       [](Document& d) { d.masterDb = -2.0f; }, [](Document& d) { d.masterDb = -2.0f; }},
      {"mine put a field back: other's edit of it stays", [](Document& d) { d.speed = 1.5; },
       [](Document& d) { d.speed = 1.0; }, [](Document& d) { d.speed = 1.5; }},
      {"two controls of one mastering stage", [](Document& d) { d.mastering.compressor.ratio = 4.0f; },
       [](Document& d) {
         d.mastering.compressor.thresholdDb = -24.0f;
         d.mastering.eq[2].gainDb = 3.0f;
       },
       [](Document& d) {
         d.mastering.compressor.ratio = 4.0f;
         d.mastering.compressor.thresholdDb = -24.0f;
         d.mastering.eq[2].gainDb = 3.0f;
       }},
      {"the loop is one choice", [](Document& d) { d.looped = std::pair(1.0, 2.0); },
       [](Document& d) { d.looped = std::pair(4.0, 8.0); },
       [](Document& d) { d.looped = std::pair(4.0, 8.0); }},
      {"each side adds a track: mine first, then other's",
       [](Document& d) { d.tracks.push_back(merge_track("o")); },
       [](Document& d) { d.tracks.push_back(merge_track("m")); },
       [](Document& d) {
         d.tracks.push_back(merge_track("m"));
         d.tracks.push_back(merge_track("o"));
       }},
      {"other reordered and removed, mine edited in place",
       [](Document& d) {
         // The braces copy both tracks into a list before the assignment replaces the vector, so
         // reading d.tracks on the right is sound: a, b, c becomes c, a.
         d.tracks = {d.tracks[2], d.tracks[0]};
       },
       [](Document& d) { d.tracks[0].mute = true; },
       [](Document& d) {
         Track a = d.tracks[0];
         a.mute = true;
         d.tracks = {d.tracks[2], a};
       }},
      {"other removed a track mine edited: it stays, after other's",
       [](Document& d) { d.tracks.erase(d.tracks.begin() + 1); },
       [](Document& d) { d.tracks[1].solo = true; },
       [](Document& d) {
         // The track returns at the end, not at its old index 1: other's order a, c is kept and b
         // follows.
         Track b = d.tracks[1];
         b.solo = true;
         d.tracks = {d.tracks[0], d.tracks[2], b};
       }},
      {"mine removed a track other edited: it goes", [](Document& d) { d.tracks[1].gainDb = -3.0f; },
       [](Document& d) { d.tracks.erase(d.tracks.begin() + 1); },
       [](Document& d) { d.tracks.erase(d.tracks.begin() + 1); }},
      {"a relinked source moves as one",
       [](Document& d) {
         // Other replaces the whole source while mine changes only the duration. The wanted result
         // keeps the base path /m/a.wav with 3000, so no part of other's source may mix in.
         d.tracks[0].source = TrackSource{"/n/a.wav", std::string(64, 'b'), 2000, 44100, 1};
       },
       [](Document& d) { d.tracks[0].source.durationMs = 3000; },
       [](Document& d) { d.tracks[0].source.durationMs = 3000; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Document base = merge_base();
    Document other = base, mine = base, want = base;
    c.other(other);
    c.mine(mine);
    c.want(want);
    // Other is the later side here, so a merge that simply took mine's stamp would give 20 and
    // fail.
    other.modifiedAt = 30;
    mine.modifiedAt = 20;
    want.modifiedAt = 30;  // the later of the two
    const Document merged = document_merge_edits(base, other, mine);
    // Gives a short message when the track order is wrong; the serialized text then compares the
    // fields.
    EXPECT_EQ(merged_ids(merged), merged_ids(want));
    EXPECT_EQ(document_serialize_pretty(merged), document_serialize_pretty(want));
  }
}

}  // namespace
}  // namespace zv
