/*
 * Splits a song into sections, working on one row per whole second. song_structure_sections drives
 * the steps in a fixed order: build the rows, score how much the music changes at each second, cut
 * at the strongest peaks, number the resulting segments by likeness, then name their roles. Roles
 * come last because they depend on how often each part number occurs in the whole song. Both the
 * change score and the likeness test rest on structure_row_similarity, so altering that formula
 * shifts the boundaries and the part numbers together.
 */
#include "zorvane-dsp/src/music/song_structure.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "zorvane-dsp/src/lib/numeric.h"

namespace zv::dsp {

namespace {

// In rows, thus seconds, on each side of a boundary. The literals 8 and 16 in boundaries follow
// from it and must change with it.
constexpr int kHalfKernel = 8;
// Least distance in seconds between two boundaries, and between a boundary and either end of the
// song.
constexpr size_t kMinSection = 6;
constexpr double kSamePart = 0.82;

struct Segment {
  size_t first;
  size_t end;  // exclusive
  size_t len() const { return end - first; }
};

// Works in three passes: band features, then chroma, then the silence flags, which need the
// loudest level of the whole song.
std::vector<StructureRow> build_rows(std::span<const BandSecond> bands,
                                     std::span<const StructureChroma> chroma, double hop, double offset,
                                     size_t R) {
  std::vector<StructureRow> rows(R);
  for (size_t s = 0; s < R; ++s) {
    std::array<double, 8> E{};
    double c = 1.0;
    // Seconds past the end of the band data keep zero energy and a count of 1, which keeps the
    // division below defined.
    if (s < bands.size()) {
      E = bands[s].energy;
      c = std::max<double>(bands[s].frames, 1.0);
    }
    StructureRow& row = rows[s];
    double mean = 0.0;
    for (size_t b = 0; b < 8; ++b) {
      // The small addend keeps the logarithm finite; an empty band reads -120 dB.
      row.shape[b] = 10.0 * std::log10(E[b] + 1e-12);
      mean += row.shape[b];
    }
    mean /= 8.0;
    double norm = 0.0;
    for (double& v : row.shape) {
      // Removing the mean takes loudness out of the shape, so level alone carries it. A flat
      // spectrum becomes all zeros and is not scaled.
      v -= mean;
      norm += v * v;
    }
    norm = std::sqrt(norm);
    if (norm > 1e-12)
      for (double& v : row.shape) v /= norm;
    double total = 0.0;
    for (double e : E) total += e;
    row.level = 10.0 * std::log10(total / c + 1e-12);
  }

  for (size_t m = 0; m < chroma.size(); ++m) {
    const size_t s = sat_cast<size_t>(std::floor(static_cast<double>(m) * hop + offset));
    // Stopping here relies on frame times rising with m, which needs a positive hop.
    if (s >= R) break;
    float total = 0.0f;
    for (float v : chroma[m]) total += v;
    // Skips frames with next to no chroma, and NaN totals as well. The others are scaled to sum to
    // one, so a strong frame counts no more than a weak one in its second.
    if (!(total > 1e-6f)) continue;
    for (size_t k = 0; k < 12; ++k) rows[s].chroma[k] += static_cast<double>(chroma[m][k] / total);
  }

  double max_level = std::numeric_limits<double>::lowest();
  for (const auto& r : rows) max_level = fmax_nan(max_level, r.level);
  for (auto& r : rows) {
    double norm = 0.0;
    for (double v : r.chroma) norm += v * v;
    norm = std::sqrt(norm);
    if (norm > 1e-12) {
      for (double& v : r.chroma) v /= norm;
      // A row is silent when it lies more than 50 dB under the loudest one, or when it has no
      // chroma at all, however loud it is.
      r.silent = r.level < max_level - 50.0;
    } else {
      r.silent = true;
    }
  }
  return rows;
}

std::vector<double> novelty_curve(const std::vector<StructureRow>& rows) {
  const long R = static_cast<long>(rows.size());
  std::array<std::array<double, 2 * kHalfKernel>, 2 * kHalfKernel> kernel;
  for (int k = -kHalfKernel; k < kHalfKernel; ++k)
    for (int h = -kHalfKernel; h < kHalfKernel; ++h) {
      // Pairs on the same side of the boundary add, pairs across it subtract. The sum is high
      // where each side resembles itself but not the other.
      const double sign = ((k < 0) == (h < 0)) ? 1.0 : -1.0;
      // The half step puts the centre between rows i - 1 and i, so a peak at i marks the first
      // second of the new section.
      const double dk = k + 0.5, dh = h + 0.5;
      kernel[k + kHalfKernel][h + kHalfKernel] = sign * std::exp(-(dk * dk + dh * dh) / (2.0 * 4.0 * 4.0));
    }
  std::vector<double> nov(rows.size(), 0.0);
  for (long i = 0; i < R; ++i) {
    double sum = 0.0;
    for (int k = -kHalfKernel; k < kHalfKernel; ++k) {
      if (i + k < 0 || i + k >= R) continue;
      for (int h = -kHalfKernel; h < kHalfKernel; ++h) {
        if (i + h < 0 || i + h >= R) continue;
        sum += kernel[k + kHalfKernel][h + kHalfKernel] *
               structure_row_similarity(rows[static_cast<size_t>(i + k)], rows[static_cast<size_t>(i + h)]);
      }
    }
    nov[static_cast<size_t>(i)] = sum;
  }
  return nov;
}

// Needs more than 16 rows, or R - 16 reaches zero or wraps; the caller's 20 s minimum ensures
// that. Mean and deviation leave out the ends, where the kernel is cut off.
std::vector<size_t> boundaries(const std::vector<double>& nov) {
  const size_t R = nov.size();
  double mu = 0.0;
  for (size_t i = 8; i + 8 < R; ++i) mu += nov[i];
  const double count = static_cast<double>(R - 16);
  mu /= count;
  double var = 0.0;
  for (size_t i = 8; i + 8 < R; ++i) var += (nov[i] - mu) * (nov[i] - mu);
  const double sigma = std::sqrt(var / count);
  const double threshold = mu + 0.5 * sigma;

  std::vector<size_t> cand;
  for (size_t i = 4; i + 5 <= R; ++i) {
    if (!(nov[i] > threshold)) continue;
    bool peak = true;
    for (size_t j = (i >= 3 ? i - 3 : 0); j <= std::min(i + 3, R - 1); ++j)
      if (!(nov[i] >= nov[j])) peak = false;
    if (peak) cand.push_back(i);
  }
  // Strongest first, so a weaker peak within 6 s of an accepted one loses. Equal peaks keep their
  // time order, so the earliest of a plateau is tried first.
  std::stable_sort(cand.begin(), cand.end(),
                   [&nov](size_t a, size_t b) { return total_order_key(nov[a]) > total_order_key(nov[b]); });
  std::vector<size_t> accepted;
  for (size_t i : cand) {
    if (i < kMinSection || i + kMinSection > R) continue;
    bool far = true;
    for (size_t a : accepted)
      if ((a > i ? a - i : i - a) < kMinSection) far = false;
    if (far) accepted.push_back(i);
  }
  std::sort(accepted.begin(), accepted.end());
  std::vector<size_t> bounds;
  bounds.push_back(0);
  bounds.insert(bounds.end(), accepted.begin(), accepted.end());
  bounds.push_back(R);
  return bounds;
}

// Best mean similarity of segment j against segment i shifted by -2..2 seconds.
double match_score(const std::vector<StructureRow>& rows, const Segment& j, const Segment& i) {
  const size_t L = std::min(j.len(), i.len());
  double best = 0.0;
  for (long t = -2; t <= 2; ++t) {
    double sum = 0.0;
    size_t n = 0;
    for (size_t k = 0; k < L; ++k) {
      const long pos = static_cast<long>(i.first + k) + t;
      // Rows shifted out of section i are left out of both sum and count: two 10 s sections at a
      // shift of 2 are averaged over 8 rows.
      if (pos < static_cast<long>(i.first) || pos >= static_cast<long>(i.end)) continue;
      sum += structure_row_similarity(rows[j.first + k], rows[static_cast<size_t>(pos)]);
      ++n;
    }
    const double m = n > 0 ? sum / static_cast<double>(n) : 0.0;
    best = fmax_nan(best, m);
  }
  return best;
}

// The first segment is part 0. Each later one takes the number of its best earlier match if that
// reaches kSamePart, otherwise the next free number.
std::vector<uint8_t> part_numbers(const std::vector<StructureRow>& rows, const std::vector<Segment>& segs) {
  std::vector<uint8_t> part(segs.size(), 0);
  uint8_t largest = 0;
  for (size_t j = 1; j < segs.size(); ++j) {
    double best = -std::numeric_limits<double>::infinity();
    size_t best_i = 0;
    for (size_t i = 0; i < j; ++i) {
      const double s = match_score(rows, segs[j], segs[i]);
      if (total_order_key(s) >= total_order_key(best)) {
        best = s;
        best_i = i;
      }
    }
    if (best >= kSamePart) {
      part[j] = part[best_i];
    } else {
      // Saturate rather than wrap: a wrapped number would claim a likeness to the song's first parts.
      if (largest < 255) ++largest;
      part[j] = largest;
    }
  }
  return part;
}

// If no part occurs twice, the roles all stay absent. The entries of out must line up with segs.
void assign_roles(const std::vector<StructureRow>& rows, const std::vector<Segment>& segs,
                  const std::vector<uint8_t>& part, std::vector<MusicSection>& out) {
  std::array<size_t, 256> occ{};
  for (uint8_t p : part) ++occ[p];
  std::vector<int> repeated;
  for (int p = 0; p < 256; ++p)
    if (occ[p] >= 2) repeated.push_back(p);
  if (repeated.empty()) return;

  auto mean_level = [&](int p) {
    double sum = 0.0;
    size_t n = 0;
    for (size_t j = 0; j < segs.size(); ++j) {
      if (part[j] != p) continue;
      for (size_t r = segs[j].first; r < segs[j].end; ++r)
        if (!rows[r].silent) {
          sum += rows[r].level;
          ++n;
        }
    }
    // A wholly silent part ranks below any audible one.
    return n > 0 ? sum / static_cast<double>(n) : std::numeric_limits<double>::lowest();
  };

  int chorus = repeated[0];
  double chorus_level = mean_level(chorus);
  for (size_t x = 1; x < repeated.size(); ++x) {
    const int p = repeated[x];
    const double lv = mean_level(p);
    const int c = total_order_cmp(lv, chorus_level);
    // The loudest repeated part becomes the chorus; at equal level the one occurring at least as
    // often wins.
    if (c > 0 || (c == 0 && occ[p] >= occ[chorus])) {
      chorus = p;
      chorus_level = lv;
    }
  }
  auto first_segment = [&](int p) {
    for (size_t j = 0; j < segs.size(); ++j)
      if (part[j] == p) return j;
    return segs.size();
  };
  // The most frequent other repeated part, the earlier one on a tie. It stays -1, which matches no
  // part, when only the chorus repeats.
  int verse = -1;
  for (int p : repeated) {
    if (p == chorus) continue;
    if (verse < 0 || occ[p] > occ[verse] || (occ[p] == occ[verse] && first_segment(p) < first_segment(verse)))
      verse = p;
  }

  for (size_t j = 0; j < segs.size(); ++j) {
    const int p = part[j];
    // Stays absent for a part that repeats but is neither chorus nor verse.
    std::optional<SectionRole> role;
    if (p == chorus)
      role = SectionRole::Chorus;
    else if (p == verse)
      role = SectionRole::Verse;
    else if (j == 0 && occ[p] == 1)
      role = SectionRole::Intro;
    else if (j + 1 == segs.size() && occ[p] == 1)
      role = SectionRole::Outro;
    else if (occ[p] == 1)
      role = SectionRole::Bridge;
    out[j].role = role;
  }
}

}  // namespace

std::string_view section_role_name(SectionRole r) noexcept {
  switch (r) {
    case SectionRole::Intro:
      return "intro";
    case SectionRole::Verse:
      return "verse";
    case SectionRole::Chorus:
      return "chorus";
    case SectionRole::Bridge:
      return "bridge";
    case SectionRole::Outro:
      return "outro";
  }
  return "intro";
}

double structure_row_similarity(const StructureRow& a, const StructureRow& b) noexcept {
  if (a.silent && b.silent) return 1.0;
  if (a.silent || b.silent) return 0.0;
  double c = 0.0, g = 0.0;
  for (size_t k = 0; k < 12; ++k) c += a.chroma[k] * b.chroma[k];
  for (size_t k = 0; k < 8; ++k) g += a.shape[k] * b.shape[k];
  // A level gap of 12 dB scales the result by 1/e. Chroma weighs 0.6 and shape 0.4, with the shape
  // product mapped from -1..1 to 0..1. Two rows without shape reach at most 0.4 · 0.5 + 0.6 = 0.8,
  // just short of kSamePart.
  return std::exp(-std::fabs(a.level - b.level) / 12.0) * (0.4 * (g + 1.0) / 2.0 + 0.6 * fmax_nan(c, 0.0));
}

std::vector<MusicSection> song_structure_sections(std::span<const BandSecond> bands,
                                                  std::span<const StructureChroma> chroma, double hop,
                                                  double offset, double duration) {
  const size_t R = sat_cast<size_t>(std::floor(duration));
  // Written as a negation so that a NaN duration also ends here.
  if (R <= 15 || !(duration >= 20.0)) return {MusicSection{0.0, duration, 0, std::nullopt}};

  const std::vector<StructureRow> rows = build_rows(bands, chroma, hop, offset, R);
  const std::vector<size_t> bounds = boundaries(novelty_curve(rows));
  std::vector<Segment> segs;
  for (size_t i = 0; i + 1 < bounds.size(); ++i) segs.push_back(Segment{bounds[i], bounds[i + 1]});
  const std::vector<uint8_t> part = part_numbers(rows, segs);

  std::vector<MusicSection> out;
  for (size_t j = 0; j < segs.size(); ++j) {
    // The last section takes in the fraction of a second that has no row of its own.
    const double end = segs[j].end == R ? duration : static_cast<double>(segs[j].end);
    out.push_back(MusicSection{static_cast<double>(segs[j].first), end, part[j], std::nullopt});
  }
  assign_roles(rows, segs, part, out);
  return out;
}

}  // namespace zv::dsp
