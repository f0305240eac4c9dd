/*
 * Writes device buffers to a growing WAV file and decodes WAV files into interleaved float
 * samples. WavSink::create opens the file and writes a header for zero data bytes; each append
 * then adds samples at the end and patches the two header sizes in place, so no closing step is
 * needed to complete the header. wav_read shares no state with the sink: it loads the whole file,
 * walks its chunks, checks the format and converts sample by sample.
 */
#include "zorvane-audio/src/host/wav_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

#include "zorvane-audio/src/wav/file_io.h"
#include "zorvane-audio/src/wav/wav_header.h"

namespace zv::audio::host {
namespace {

using wav::get_u16;
using wav::get_u32;

constexpr uint64_t kMaxData = 0xFFFFFFFFull - 36;  // RIFF size = data + 36 must fit 32 bits
constexpr std::size_t kStagingSamples = 4096;

// Bytes per sample in the file.
uint16_t file_bytes(SampleFormat f) {
  // In memory an I24 sample fills a 32-bit word, but the file stores three bytes.
  return f == SampleFormat::I24 ? 3 : static_cast<uint16_t>(sample_format_bytes(f));
}

bool write_all(int fd, const uint8_t* p, std::size_t n) noexcept {
  int error = 0;
  return wav::write_all(fd, p, n, error) == n;
}

std::string errno_text() {
  return std::strerror(errno);
}

}  // namespace

WavSink::~WavSink() {
  if (fd_ >= 0) ::close(fd_);
}

// The source is left with fd_ at -1, so its destructor closes nothing and its append returns
// false.
WavSink::WavSink(WavSink&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)),
      format_(o.format_),
      data_bytes_(o.data_bytes_),
      staging_(std::move(o.staging_)) {}

WavSink& WavSink::operator=(WavSink&& o) noexcept {
  // The descriptor already held must be closed before it is overwritten, or it would leak; the
  // test keeps a self-move from closing its own file.
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
    format_ = o.format_;
    data_bytes_ = o.data_bytes_;
    staging_ = std::move(o.staging_);
  }
  return *this;
}

HostResult<WavSink> WavSink::create(const std::string& path, uint32_t rate, uint16_t channels,
                                    SampleFormat format) {
  WavSink s;
  s.fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (s.fd_ < 0) return host_err("impossible de créer " + path + " : " + errno_text());
  s.format_ = format;
  if (format == SampleFormat::I24) s.staging_.resize(kStagingSamples * 3);

  const bool is_float = format == SampleFormat::F32 || format == SampleFormat::F64;
  const wav::Layout layout{rate, channels, file_bytes(format),
                           is_float ? wav::Encoding::Float : wav::Encoding::Pcm, false};
  uint8_t h[wav::kPlainHeaderBytes];
  wav::header_write(layout, 0, h);
  // On this early return the destructor of s closes the descriptor; the file itself stays on disk.
  if (!write_all(s.fd_, h, sizeof h)) return host_err("impossible d'écrire " + path + " : " + errno_text());
  return s;
}

bool WavSink::append(const void* buffer, std::size_t samples) noexcept {
  if (fd_ < 0) return false;
  const std::size_t n = samples * (format_ == SampleFormat::I24 ? 3 : sample_format_bytes(format_));
  // Tested before anything is written, so a refused buffer leaves both the samples and the header
  // sizes as they were.
  if (data_bytes_ + n > kMaxData) return false;
  // pwrite below leaves the file offset at the end, so write() keeps appending.
  if (format_ == SampleFormat::I24) {
    const int32_t* words = static_cast<const int32_t*>(buffer);
    // Packs through the fixed staging buffer, so nothing is allocated here: 10000 samples go out
    // as 4096, 4096 and 1808.
    for (std::size_t done = 0; done < samples;) {
      const std::size_t c = std::min(kStagingSamples, samples - done);
      for (std::size_t i = 0; i < c; ++i) {
        const uint32_t w = static_cast<uint32_t>(words[done + i]);
        staging_[3 * i] = static_cast<uint8_t>(w);
        staging_[3 * i + 1] = static_cast<uint8_t>(w >> 8);
        staging_[3 * i + 2] = static_cast<uint8_t>(w >> 16);
      }
      if (!write_all(fd_, staging_.data(), c * 3)) return false;
      done += c;
    }
  } else if (!write_all(fd_, static_cast<const uint8_t*>(buffer), n)) {
    return false;
  }
  data_bytes_ += n;
  uint8_t size[4];
  // The RIFF size also counts the 36 header bytes that follow its own field: 400 data bytes store
  // 436 here and 400 in the data size.
  wav::put_u32(size, static_cast<uint32_t>(data_bytes_ + 36));
  if (::pwrite(fd_, size, 4, wav::kRiffSizeOffset) != 4) return false;
  wav::put_u32(size, static_cast<uint32_t>(data_bytes_));
  return ::pwrite(fd_, size, 4, wav::kPlainDataSizeOffset) == 4;
}

HostResult<WavData> wav_read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return host_err("impossible d'ouvrir " + path);
  std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The length test comes first, so the comparisons never read past a short file.
  if (f.size() < 12 || std::memcmp(f.data(), "RIFF", 4) != 0 || std::memcmp(f.data() + 8, "WAVE", 4) != 0)
    return host_err(path + " n'est pas un fichier WAV");

  uint16_t tag = 0, channels = 0, bits = 0;
  uint32_t rate = 0;
  bool have_fmt = false;
  const uint8_t* data = nullptr;
  std::size_t data_len = 0;
  std::size_t pos = 12;
  while (pos + 8 <= f.size()) {
    const uint8_t* c = f.data() + pos;
    // A chunk may claim more than the file holds (a file still being written): take what is there.
    const std::size_t len = std::min<std::size_t>(get_u32(c + 4), f.size() - pos - 8);
    if (std::memcmp(c, "fmt ", 4) == 0 && len >= 16) {
      tag = get_u16(c + 8);
      channels = get_u16(c + 10);
      rate = get_u32(c + 12);
      bits = get_u16(c + 22);
      if (tag == 0xFFFE && len >= 40) tag = get_u16(c + 32);  // first word of the sub-format GUID
      have_fmt = true;
    } else if (std::memcmp(c, "data", 4) == 0) {
      // Points into f, which must therefore outlive the conversion loop; a later data chunk
      // replaces an earlier one.
      data = c + 8;
      data_len = len;
    }
    // Chunks are padded to an even length: one of 5 bytes advances pos by 8 + 5 + 1 = 14.
    pos += 8 + len + (len & 1);
  }
  if (!have_fmt || data == nullptr) return host_err(path + " : en-tête WAV incomplet");
  if (channels == 0 || rate == 0) return host_err(path + " : nombre de canaux ou fréquence nuls");
  // Besides refusing other encodings, this guarantees that bits / 8 is not zero in the divisions
  // below.
  const bool ok_fmt = (tag == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32)) ||
                      (tag == 3 && (bits == 32 || bits == 64));
  if (!ok_fmt) return host_err(path + " : format WAV non pris en charge");

  const std::size_t b = bits / 8;
  // Rounds down to whole frames: 11 bytes of 16-bit stereo hold 5 samples, hence 2 frames and a
  // count of 4.
  const std::size_t count = data_len / b / channels * channels;
  WavData w;
  w.rate = rate;
  w.channels = channels;
  w.samples.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const uint8_t* p = data + i * b;
    float v = 0.0f;
    if (tag == 3 && bits == 32) {
      // Copied rather than dereferenced, because a sample may lie at an unaligned address.
      std::memcpy(&v, p, 4);
    } else if (tag == 3) {
      double d;
      std::memcpy(&d, p, 8);
      v = static_cast<float>(d);
    } else if (bits == 8) {
      v = u8_to_f32(p[0]);
    } else if (bits == 16) {
      v = i16_to_f32(static_cast<int16_t>(get_u16(p)));
    } else if (bits == 24) {
      v = i24_to_f32(static_cast<int32_t>(p[0] | (p[1] << 8) | (p[2] << 16)));
    } else {
      v = i32_to_f32(static_cast<int32_t>(get_u32(p)));
    }
    w.samples[i] = v;
  }
  return w;
}

}  // namespace zv::audio::host
