/*
 * Combines two edited copies of a document with the help of the base they are compared to, so that
 * edits of different fields both survive. For each field pick takes the value of `mine` if it
 * differs from the base and otherwise that of `other`; the functions for tracks, bands and
 * mastering apply this to their parts. Tracks are matched by id, and which of the three documents
 * hold an id tells whether it was added or removed. The inputs are only read, and the result is
 * not validated here.
 */
#include "app/src/project/document_merge.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zv {

namespace {

// With base 0, other -3 and mine 0 the result is -3; with mine 2 it is 2, whatever other holds. So
// `mine` wins when both sides changed a value.
template <typename T>
T pick(const T& base, const T& other, const T& mine) {
  return mine == base ? other : mine;
}

// The pointer leads into `d` and is valid only while that document lives and its track list is
// unchanged.
const Track* find_track(const Document& d, const std::string& id) {
  for (const auto& t : d.tracks) {
    if (t.id == id) return &t;
  }
  return nullptr;
}

std::vector<std::string> track_ids(const Document& d) {
  std::vector<std::string> ids;
  for (const auto& t : d.tracks) ids.push_back(t.id);
  return ids;
}

// A track's source is one reference: its path and what was recorded of the file go together.
Track merge_track(const Track& b, const Track& o, const Track& m) {
  // Starting from a copy of mine keeps the id. A field added to Track needs its own line below, or
  // an edit of it in `other` is lost.
  Track t = m;
  t.name = pick(b.name, o.name, m.name);
  t.source = pick(b.source, o.source, m.source);
  t.gainDb = pick(b.gainDb, o.gainDb, m.gainDb);
  t.pan = pick(b.pan, o.pan, m.pan);
  t.mute = pick(b.mute, o.mute, m.mute);
  t.solo = pick(b.solo, o.solo, m.solo);
  return t;
}

// The track of that id in the result, if it stays.
std::optional<Track> merged_track(const Document& base, const Document& other, const Document& mine,
                                  const std::string& id) {
  const Track* b = find_track(base, id);
  const Track* o = find_track(other, id);
  const Track* m = find_track(mine, id);
  // In the three-way case fields merge one by one; in the cases below a track is taken or dropped
  // whole.
  if (m && b && o) return merge_track(*b, *o, *m);
  // An untouched track follows the removal. A single edit in mine, such as mute, keeps the whole
  // track as mine has it.
  if (m && b) return *m == *b ? std::nullopt : std::optional<Track>(*m);  // other removed it
  // Without a base there is nothing to compare fields with, so mine is taken whole even if `other`
  // holds the same id.
  if (m) return *m;                                                       // mine added it
  if (o && !b) return *o;                                                 // other added it
  // A removal by mine holds even when `other` edited the track.
  return std::nullopt;                                                    // mine removed it, or both did
}

dsp::Band merge_band(const dsp::Band& b, const dsp::Band& o, const dsp::Band& m) {
  // The values are given by position, so their order has to follow the members of dsp::Band. The
  // same goes for the effects built in merge_mastering.
  return dsp::Band{pick(b.on, o.on, m.on), pick(b.kind, o.kind, m.kind), pick(b.freq, o.freq, m.freq),
                   pick(b.gainDb, o.gainDb, m.gainDb), pick(b.q, o.q, m.q)};
}

dsp::Mastering merge_mastering(const dsp::Mastering& b, const dsp::Mastering& o, const dsp::Mastering& m) {
  dsp::Mastering r;
  r.on = pick(b.on, o.on, m.on);
  // Bands have no id and are matched by index: band 2 of each side merges with band 2 of the
  // others.
  for (std::size_t i = 0; i < r.eq.size(); ++i) r.eq[i] = merge_band(b.eq[i], o.eq[i], m.eq[i]);
  const auto& bc = b.compressor;
  const auto& oc = o.compressor;
  const auto& mc = m.compressor;
  r.compressor = dsp::Compressor{pick(bc.on, oc.on, mc.on),
                                 pick(bc.thresholdDb, oc.thresholdDb, mc.thresholdDb),
                                 pick(bc.ratio, oc.ratio, mc.ratio),
                                 pick(bc.attackMs, oc.attackMs, mc.attackMs),
                                 pick(bc.releaseMs, oc.releaseMs, mc.releaseMs),
                                 pick(bc.makeupDb, oc.makeupDb, mc.makeupDb)};
  const auto& bs = b.saturation;
  const auto& os = o.saturation;
  const auto& ms = m.saturation;
  r.saturation = dsp::Saturation{pick(bs.on, os.on, ms.on), pick(bs.driveDb, os.driveDb, ms.driveDb),
                                 pick(bs.mix, os.mix, ms.mix)};
  r.width = pick(b.width, o.width, m.width);
  const auto& bd = b.delay;
  const auto& od = o.delay;
  const auto& md = m.delay;
  r.delay = dsp::Delay{pick(bd.on, od.on, md.on), pick(bd.timeMs, od.timeMs, md.timeMs),
                       pick(bd.feedback, od.feedback, md.feedback), pick(bd.mix, od.mix, md.mix)};
  const auto& br = b.reverb;
  // Not named after the pattern of its neighbours because `or` is an operator token in C++.
  const auto& orv = o.reverb;
  const auto& mr = m.reverb;
  r.reverb = dsp::Reverb{pick(br.on, orv.on, mr.on), pick(br.size, orv.size, mr.size),
                         pick(br.damping, orv.damping, mr.damping), pick(br.mix, orv.mix, mr.mix)};
  r.gainDb = pick(b.gainDb, o.gainDb, m.gainDb);
  const auto& bl = b.limiter;
  const auto& ol = o.limiter;
  const auto& ml = m.limiter;
  r.limiter = dsp::Limiter{pick(bl.on, ol.on, ml.on), pick(bl.ceilingDb, ol.ceilingDb, ml.ceilingDb),
                           pick(bl.releaseMs, ol.releaseMs, ml.releaseMs)};
  return r;
}

}  // namespace

Document document_merge_edits(const Document& base, const Document& other, const Document& mine) {
  // The copy supplies what is not set below: schemaVersion, id and createdAt come from mine.
  Document r = mine;
  r.name = pick(base.name, other.name, mine.name);
  // The later of the two times, so the result is never dated before either side.
  r.modifiedAt = std::max(other.modifiedAt, mine.modifiedAt);
  r.masterDb = pick(base.masterDb, other.masterDb, mine.masterDb);
  r.playhead = pick(base.playhead, other.playhead, mine.playhead);
  // The loop region is one choice: its two ends from different sides could make no region at all.
  r.looped = pick(base.looped, other.looped, mine.looped);
  r.speed = pick(base.speed, other.speed, mine.speed);
  r.semitones = pick(base.semitones, other.semitones, mine.semitones);
  r.origin = pick(base.origin, other.origin, mine.origin);
  r.mastering = merge_mastering(base.mastering, other.mastering, mine.mastering);

  // Whole id lists are compared, so a track added or removed by mine counts as a changed order
  // too, and mine then leads.
  const bool mine_kept_the_order = track_ids(mine) == track_ids(base);
  const Document& first = mine_kept_the_order ? other : mine;
  const Document& then = mine_kept_the_order ? mine : other;
  // Nothing is lost: the loop reads the tracks of `mine` and `other`, not this copy.
  r.tracks.clear();
  std::set<std::string> placed;
  // The leading document sets the order and ids found only in the second one follow at the end. If
  // mine reordered A, B to B, A while other added X, the result is B, A, X.
  for (const Document* d : {&first, &then}) {
    for (const auto& t : d->tracks) {
      // An id is marked as placed before its fate is known, so a track dropped in the first pass
      // is not looked at again in the second.
      if (!placed.insert(t.id).second) continue;
      if (auto kept = merged_track(base, other, mine, t.id)) r.tracks.push_back(std::move(*kept));
    }
  }
  return r;
}

}  // namespace zv
