/*
 * Turns chroma frames into a list of timed chord segments. `feature_analyzer_chords` estimates the
 * tuning, folds 36 bins to 12 and hands the frames to `chords_recognize`, which marks silence,
 * normalises and smooths the chroma, and derives a key from the whole file. Each frame then gets a
 * score for each of the 85 states, a search with back-pointers picks the best path, and runs of
 * equal states become segments. The numbering 12 * quality + root ties the quality table, the
 * templates, the key bonus and the decoding together, so a change to one must be carried through
 * all of them.
 */
#include "zorvane-dsp/src/chords/chords.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "zorvane-dsp/src/analysis/key.h"
#include "zorvane-dsp/src/lib/numeric.h"

namespace zv::dsp {

namespace {

struct QualityDef {
  std::array<int, 4> intervals;
  int count;
  float prior;
};

// Rows follow the order of `ChordQuality`, because state / 12 indexes this table. The trailing 0
// in three-note rows is padding that `count` hides; reading it would count the root twice. The
// negative priors make sevenths, dim and sus4 beat a plain triad by a margin before they win.
constexpr std::array<QualityDef, kChordQualities> kQualities = {{
    {{0, 4, 7, 0}, 3, 0.0f},
    {{0, 3, 7, 0}, 3, 0.0f},
    {{0, 4, 7, 10}, 4, -0.07f},
    {{0, 4, 7, 11}, 4, -0.07f},
    {{0, 3, 7, 10}, 4, -0.07f},
    {{0, 3, 6, 0}, 3, -0.12f},
    {{0, 5, 7, 0}, 3, -0.12f},
}};

constexpr float kNoChordScore = 0.55f;
constexpr float kBassWeight = 0.3f;
// Charged once per change, so a new chord must earn it back over several frames: with a lead of
// 0.1 per frame it is ahead after the eighth.
constexpr float kChangePenalty = 0.7f;

int state_of(ChordQuality q, int root) {
  return 12 * static_cast<int>(q) + root;
}

// Subtracts the mean, then scales to unit length when the length is above 1e-12.
void centre_normalise(Chroma12& v) {
  float mean = 0.0f;
  for (float x : v) mean += x;
  mean /= 12.0f;
  for (float& x : v) x -= mean;
  float norm = 0.0f;
  for (float x : v) norm += x * x;
  norm = std::sqrt(norm);
  // A flat vector is all zeros after centring and stays so; dividing would give NaN. Its
  // correlation with every template is then 0.
  if (norm > 1e-12f)
    for (float& x : v) x /= norm;
}

std::array<Chroma12, 84> templates() {
  std::array<Chroma12, 84> t{};
  for (int q = 0; q < kChordQualities; ++q) {
    for (int root = 0; root < 12; ++root) {
      Chroma12& T = t[static_cast<size_t>(12 * q + root)];
      T.fill(0.0f);
      for (int i = 0; i < kQualities[q].count; ++i) {
        const int pc = (root + kQualities[q].intervals[i]) % 12;
        // Each note brings four harmonics with weights 1, 0.6, 0.36 and 0.216. The first, second
        // and fourth share its pitch class, the third lands a fifth above, 7 semitones. In C
        // major, G thus gets 1.816 of its own plus 0.36 from C.
        T[pc] += 1.0f;
        T[pc] += 0.6f;
        T[pc] += 0.216f;
        T[(pc + 7) % 12] += 0.36f;
      }
      centre_normalise(T);
    }
  }
  return t;
}

std::array<float, kChordStates> key_bonus(const std::optional<MusicalKey>& key) {
  std::array<float, kChordStates> b{};
  if (!key) return b;
  using Q = ChordQuality;
  // `degree` counts semitones above the tonic: with tonic 9, degree 5 is root 14 % 12 = 2.
  auto set = [&](int degree, Q q, float v) { b[state_of(q, (key->tonic + degree) % 12)] = v; };
  if (key->mode == KeyMode::Major) {
    for (int d : {0, 5}) {
      set(d, Q::Maj, 0.06f);
      set(d, Q::Maj7, 0.03f);
    }
    for (int d : {2, 4, 9, 11}) {
      set(d, Q::Min, 0.06f);
      set(d, Q::Min7, 0.03f);
    }
    set(7, Q::Maj, 0.06f);
    set(7, Q::Dom7, 0.06f);
  } else {
    for (int d : {0, 5, 7}) {
      set(d, Q::Min, 0.06f);
      set(d, Q::Min7, 0.03f);
    }
    set(2, Q::Min7, 0.03f);
    // Degree 7 is favoured here as major although the loop above already favours it as minor;
    // minor keys commonly use both.
    for (int d : {3, 7, 8, 10}) set(d, Q::Maj, 0.06f);
    set(7, Q::Dom7, 0.06f);
  }
  return b;
}

}  // namespace

std::string_view chord_quality_name(ChordQuality q) noexcept {
  switch (q) {
    case ChordQuality::Maj:
      return "maj";
    case ChordQuality::Min:
      return "min";
    case ChordQuality::Dom7:
      return "7";
    case ChordQuality::Maj7:
      return "maj7";
    case ChordQuality::Min7:
      return "m7";
    case ChordQuality::Dim:
      return "dim";
    case ChordQuality::Sus4:
      return "sus4";
  }
  return "maj";
}

std::vector<ChordSegment> chords_recognize(std::span<const Chroma12> c, std::span<const Chroma12> bass,
                                           double offset, double hop, double duration) {
  const size_t n = c.size();
  std::vector<ChordSegment> out;
  if (n == 0) {
    if (duration > 0.0) out.push_back(ChordSegment{0.0, duration, std::nullopt, std::nullopt});
    return out;
  }
  // A bass of another length is ignored, which leaves the bass weights at zero.
  const bool with_bass = bass.size() == n;

  // Silence against the loud part of the file.
  std::vector<float> energy(n);
  for (size_t t = 0; t < n; ++t) {
    float e = 0.0f;
    for (float v : c[t]) e += v;
    energy[t] = e;
  }
  std::vector<float> sorted = energy;
  // Plain < is no valid ordering for std::sort once a NaN is present; a total order is.
  std::sort(sorted.begin(), sorted.end(), TotalOrderLess{});
  // The 95th percentile rather than the maximum, so a few very loud frames do not push the rest
  // into silence. For n = 40 this is index 95 * 39 / 100 = 37.
  const float M = sorted[95 * (n - 1) / 100];
  std::vector<bool> silent(n);
  for (size_t t = 0; t < n; ++t) silent[t] = M <= 1e-9f || energy[t] < 0.03f * M;

  // Compressed, unit-length frames.
  std::vector<Chroma12> q(n);
  std::array<double, 12> key_sums{};
  for (size_t t = 0; t < n; ++t) {
    float norm = 0.0f;
    for (size_t k = 0; k < 12; ++k) {
      // The square root narrows the spread between strong and weak bins: 100 to 1 becomes 10 to 1.
      q[t][k] = std::sqrt(fmax_nan(c[t][k], 0.0f));
      norm += q[t][k] * q[t][k];
    }
    norm = std::sqrt(norm);
    if (norm > 1e-12f)
      for (float& x : q[t]) x /= norm;
    // Summed after scaling to unit length, so loud passages weigh no more in the key than quiet
    // ones.
    for (size_t k = 0; k < 12; ++k) key_sums[k] += static_cast<double>(q[t][k]);
  }

  // Five-frame smoothing of the chroma and of the bass weights.
  std::vector<Chroma12> z(n);
  std::vector<Chroma12> b(n, Chroma12{});
  for (size_t t = 0; t < n; ++t) {
    // Tested before subtracting, since t - 2 would wrap around for an unsigned t. At the edges the
    // window just has fewer frames, which normalising the sum evens out.
    const size_t lo = t >= 2 ? t - 2 : 0;
    const size_t hi = std::min(t + 2, n - 1);
    Chroma12 s{};
    for (size_t u = lo; u <= hi; ++u)
      for (size_t k = 0; k < 12; ++k) s[k] += q[u][k];
    centre_normalise(s);
    z[t] = s;
    if (with_bass) {
      Chroma12 w{};
      for (size_t u = lo; u <= hi; ++u)
        for (size_t k = 0; k < 12; ++k) w[k] += std::sqrt(fmax_nan(bass[u][k], 0.0f));
      float sum = 0.0f;
      for (float x : w) sum += x;
      // The weights add up to 1, so the bass can lift a chord by at most `kBassWeight`.
      if (sum > 1e-9f)
        for (float& x : w) x /= sum;
      b[t] = w;
    }
  }

  const std::array<float, kChordStates> bonus = key_bonus(key_detect(key_sums));
  const std::array<Chroma12, 84> T = templates();

  auto emission = [&](size_t t, std::array<float, kChordStates>& E) {
    if (silent[t]) {
      E.fill(0.0f);
      // A detour into no chord and back costs 2 * 0.7 = 1.4. Inside a chord scoring above 0.55,
      // one silent frame earns 1 and does not split it; two earn 2 and do.
      E[kNoChordState] = 1.0f;
      return;
    }
    for (int s = 0; s < 84; ++s) {
      const int qi = s / 12, root = s % 12;
      float dot = 0.0f;
      for (size_t k = 0; k < 12; ++k) dot += z[t][k] * T[static_cast<size_t>(s)][k];
      E[s] = dot + kQualities[qi].prior + bonus[s] + kBassWeight * b[t][root];
    }
    E[kNoChordState] = kNoChordScore;
  };

  // Viterbi: two score rows and one byte of back-pointer per state and frame.
  std::vector<std::array<uint8_t, kChordStates>> back(n);
  std::array<float, kChordStates> D, E, Dn;
  emission(0, D);
  for (int s = 0; s < kChordStates; ++s) back[0][s] = static_cast<uint8_t>(s);
  for (size_t t = 1; t < n; ++t) {
    float m = std::numeric_limits<float>::lowest();
    int a = kNoChordState;
    for (int s = 0; s < kChordStates; ++s)
      if (D[s] > m) {
        m = D[s];
        a = s;
      }
    // As all changes cost the same, the best predecessor of a state is either itself or the best
    // state `a`. That takes one comparison per state instead of 85.
    const float cut = m - kChangePenalty;
    emission(t, E);
    for (int s = 0; s < kChordStates; ++s) {
      // On a tie the path stays where it is.
      if (D[s] >= cut) {
        Dn[s] = E[s] + D[s];
        back[t][s] = static_cast<uint8_t>(s);
      } else {
        Dn[s] = E[s] + cut;
        back[t][s] = static_cast<uint8_t>(a);
      }
    }
    D = Dn;
  }
  int state = 0;
  for (int s = 1; s < kChordStates; ++s)
    if (total_order_key(D[s]) >= total_order_key(D[state])) state = s;

  std::vector<int> path(n);
  // Walks from the last frame to the first; the test before the decrement lets the unsigned
  // counter end at 0.
  for (size_t t = n; t-- > 0;) {
    path[t] = state;
    state = back[t][state];
  }

  auto open = [&](double start, int s) {
    ChordSegment seg{start, start, std::nullopt, std::nullopt};
    if (s != kNoChordState) {
      seg.quality = static_cast<ChordQuality>(s / 12);
      seg.root = static_cast<uint8_t>(s % 12);
    }
    out.push_back(seg);
  };
  open(0.0, path[0]);
  int current = path[0];
  for (size_t t = 1; t < n; ++t) {
    if (path[t] == current) continue;
    // Closing one segment and opening the next with the same value leaves no gap. The first
    // segment starts at 0, not at `offset`.
    const double time = static_cast<double>(t) * hop + offset;
    out.back().end = time;
    open(time, path[t]);
    current = path[t];
  }
  // Keeps the last segment from ending before it starts when `duration` is too short.
  out.back().end = std::max(duration, out.back().start);
  return out;
}

std::vector<ChordSegment> feature_analyzer_chords(const FeatureAnalyzer& a, double duration) {
  if (!a.keep_frames) return {};
  const double R = a.analysis_rate;
  const double hop = 1024.0 / R;
  const double offset = 1536.0 / R;

  // Tuning: which of the three fine bins of each pitch class carries the most energy.
  std::array<double, 3> S{};
  for (const auto& f : a.chroma36)
    for (size_t b = 0; b < 36; ++b) S[b % 3] += static_cast<double>(f[b]);
  int fine = 0;
  // The tuning is measured on the chroma alone and applied to the bass too. On a tie the later bin
  // wins.
  for (int j = 1; j < 3; ++j)
    if (S[j] >= S[fine]) fine = j;

  auto fold = [fine](const std::array<float, 36>& v) {
    Chroma12 out;
    for (int d = 0; d < 12; ++d) {
      // In C++ -1 % 36 is -1, so 36 is added before the second modulo: bin -1 becomes 35. The
      // three-bin windows advance by three, so each fine bin is counted exactly once.
      auto at = [&](int i) { return v[static_cast<size_t>(((i % 36) + 36) % 36)]; };
      out[d] = at(3 * d + fine - 1) + at(3 * d + fine) + at(3 * d + fine + 1);
    }
    return out;
  };
  std::vector<Chroma12> chroma, bass;
  chroma.reserve(a.chroma36.size());
  bass.reserve(a.bass36.size());
  for (const auto& f : a.chroma36) chroma.push_back(fold(f));
  for (const auto& f : a.bass36) bass.push_back(fold(f));
  return chords_recognize(chroma, bass, offset, hop, duration);
}

}  // namespace zv::dsp
