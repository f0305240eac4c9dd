// FFmpeg input over our own file descriptor. libavformat never sees a URL: the file is opened here and
// handed over as an AVIOContext, so no protocol handler can be reached from a crafted file.
#include "zorvane-audio/src/source/av_input.h"

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/avutil.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace zv::audio::detail {
namespace {

thread_local std::string t_decoder_message;

// FFmpeg logs process-wide. Decoder complaints are kept per thread so that the 65th malformed packet can
// carry the decoder's own words; nothing is printed, failures reach the user as AudioError values.
void log_callback(void* avcl, int level, const char* fmt, va_list vl) {
  if (level > AV_LOG_WARNING || avcl == nullptr) return;
  const AVClass* cls = *static_cast<const AVClass* const*>(avcl);
  if (cls == nullptr) return;
  const AVClassCategory cat = cls->get_category ? cls->get_category(avcl) : cls->category;
  if (cat != AV_CLASS_CATEGORY_DECODER) return;
  char buf[512];
  std::vsnprintf(buf, sizeof buf, fmt, vl);
  std::size_t n = std::strlen(buf);
  while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r' || buf[n - 1] == ' ')) --n;
  if (n > 0) t_decoder_message.assign(buf, n);
}

void install_log_callback() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(log_callback); });
}

int read_packet(void* opaque, std::uint8_t* buf, int size) {
  auto* in = static_cast<AvInput*>(opaque);
  auto want = static_cast<std::size_t>(size);
  if (in->length) {
    if (in->pos >= *in->length) return AVERROR_EOF;
    want = static_cast<std::size_t>(std::min<std::uint64_t>(want, *in->length - in->pos));
  }
  for (;;) {
    const ssize_t r = ::read(in->fd, buf, want);
    if (r > 0) {
      in->pos += static_cast<std::uint64_t>(r);
      return static_cast<int>(r);
    }
    if (r == 0) return AVERROR_EOF;
    if (errno != EINTR) return AVERROR(errno);
  }
}

std::int64_t seek_file(void* opaque, std::int64_t offset, int whence) {
  auto* in = static_cast<AvInput*>(opaque);
  if (whence & AVSEEK_SIZE) return visible_size(*in);
  whence &= ~AVSEEK_FORCE;
  if (whence == SEEK_END && in->length) {
    // The end is where the given length puts it, not where the file now ends.
    const std::int64_t size = visible_size(*in);
    if (size < 0) return size;
    offset += size;
    whence = SEEK_SET;
  }
  const off_t r = ::lseek(in->fd, static_cast<off_t>(offset), whence);
  if (r < 0) return AVERROR(errno);
  in->pos = static_cast<std::uint64_t>(r);
  return static_cast<std::int64_t>(r);
}

bool valid_utf8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    int len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (int k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

// The probe only needs the extension as a hint; a neutral name carrying it keeps the real path (which may
// hold anything) out of the demuxers.
std::string probe_name(const std::filesystem::path& path) {
  const std::string ext = path.extension().string();
  if (ext.size() > 1 && valid_utf8(ext)) return "input" + ext;
  return "input";
}

int first_audio_stream(const AVFormatContext* fmt) {
  int first = -1;
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    const AVStream* s = fmt->streams[i];
    if (s->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    if (s->disposition & AV_DISPOSITION_DEFAULT) return static_cast<int>(i);
    if (first < 0) first = static_cast<int>(i);
  }
  return first;
}

AudioResult<std::unique_ptr<AvInput>> unsupported(std::string detail) {
  return audio_err("audio.unsupported", std::move(detail));
}

// FFmpeg's codes for system errors are the negated errno values; its own are negated four-letter tags.
constexpr int kMaxErrno = 4095;

std::string code_suffix(int err) {
  if (err < 0 && err >= -kMaxErrno) return " (os error " + std::to_string(-err) + ")";
  return " (av error " + std::to_string(err) + ")";
}

}  // namespace

std::string av_error_text(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  if (av_strerror(err, buf, sizeof buf) < 0) std::snprintf(buf, sizeof buf, "erreur %d", err);
  return buf + code_suffix(err);
}

std::string decoder_error_text(int err) {
  if (t_decoder_message.empty()) return av_error_text(err);
  return t_decoder_message + code_suffix(err);
}
void clear_decoder_message() {
  t_decoder_message.clear();
}

const std::string& codec_whitelist() {
  static const std::string list = [] {
    std::string s = "adpcm_ima_wav,adpcm_ms,flac,mp3,mp3float,aac,alac,vorbis";
    void* it = nullptr;
    while (const AVCodec* c = av_codec_iterate(&it)) {
      if (av_codec_is_decoder(c) && c->type == AVMEDIA_TYPE_AUDIO && std::strncmp(c->name, "pcm_", 4) == 0) {
        s += ',';
        s += c->name;
      }
    }
    return s;
  }();
  return list;
}

unsigned count_channels(const AVChannelLayout& layout) {
  switch (layout.order) {
    case AV_CHANNEL_ORDER_NATIVE:
      return static_cast<unsigned>(__builtin_popcountll(layout.u.mask));
    case AV_CHANNEL_ORDER_AMBISONIC: {
      // nb_channels holds (order + 1)^2 ambisonic channels plus any non-diegetic ones.
      unsigned root = 0;
      while ((root + 1) * (root + 1) <= static_cast<unsigned>(std::max(layout.nb_channels, 0))) ++root;
      return root * root;
    }
    case AV_CHANNEL_ORDER_UNSPEC:
    case AV_CHANNEL_ORDER_CUSTOM:
    default:
      return layout.nb_channels > 0 ? static_cast<unsigned>(layout.nb_channels) : 0u;
  }
}

std::int64_t visible_size(const AvInput& in) {
  struct stat st;
  if (::fstat(in.fd, &st) != 0) return AVERROR(errno);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  return static_cast<std::int64_t>(in.length ? std::min(size, *in.length) : size);
}

bool zero_padding_from(const AvInput& in, std::int64_t from) {
  if (from < 0) return false;
  const std::int64_t size = visible_size(in);
  if (size <= from || size - from > kPaddingBytes) return false;
  unsigned char buf[kPaddingBytes];
  const auto want = static_cast<std::size_t>(size - from);
  std::size_t got = 0;
  while (got < want) {
    const ssize_t r =
        ::pread(in.fd, buf + got, want - got, static_cast<off_t>(from) + static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return std::all_of(buf, buf + want, [](unsigned char b) { return b == 0; });
}

AvInput::~AvInput() {
  avcodec_free_context(&dec);
  if (fmt != nullptr) avformat_close_input(&fmt);
  if (io != nullptr) {
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
  if (fd >= 0) ::close(fd);
}

AudioResult<std::unique_ptr<AvInput>> av_open(const std::filesystem::path& path,
                                              std::optional<std::uint64_t> length) {
  install_log_callback();
  auto in = std::make_unique<AvInput>();
  in->length = length;

  // A path with a NUL inside would open the shorter path before it; a FIFO or a device would block the
  // thread (a job, the engine's control thread) out of a cancel's reach. Only a regular file is read, and
  // O_NONBLOCK goes once that is known.
  if (path.native().find('\0') != std::string::npos)
    return audio_err("audio.openFailed", "nom de fichier contenant un caractère nul");
  in->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (in->fd < 0) return audio_err("audio.openFailed", os_error_detail(errno));
  struct stat st;
  if (::fstat(in->fd, &st) != 0) return audio_err("audio.openFailed", os_error_detail(errno));
  if (S_ISDIR(st.st_mode)) return audio_err("audio.openFailed", os_error_detail(EISDIR));
  if (!S_ISREG(st.st_mode)) return audio_err("audio.openFailed", "pas un fichier ordinaire");
  const int flags = ::fcntl(in->fd, F_GETFL);
  if (flags < 0 || ::fcntl(in->fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    return audio_err("audio.openFailed", os_error_detail(errno));

  auto* buffer = static_cast<unsigned char*>(av_malloc(kReadBufferBytes));
  if (buffer == nullptr) return audio_err("audio.openFailed", av_error_text(AVERROR(ENOMEM)));
  in->io = avio_alloc_context(buffer, kReadBufferBytes, 0, in.get(), read_packet, nullptr, seek_file);
  if (in->io == nullptr) {
    av_free(buffer);
    return audio_err("audio.openFailed", av_error_text(AVERROR(ENOMEM)));
  }

  in->fmt = avformat_alloc_context();
  if (in->fmt == nullptr) return audio_err("audio.openFailed", av_error_text(AVERROR(ENOMEM)));
  in->fmt->pb = in->io;
  in->fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "protocol_whitelist", "file", 0);
  av_dict_set(&opts, "format_whitelist", kFormatWhitelist, 0);
  av_dict_set(&opts, "codec_whitelist", codec_whitelist().c_str(), 0);
  const std::string name = probe_name(path);
  int r = avformat_open_input(&in->fmt, name.c_str(), nullptr, &opts);
  av_dict_free(&opts);
  if (r < 0) {
    in->fmt = nullptr;  // freed by avformat_open_input on failure
    return unsupported(av_error_text(r));
  }

  // Raw streams (ADTS, MPEG audio, FLAC) declare rate and layout only in their frames; reading a few of them
  // here also gives the demuxer what it needs to seek. The packets read stay queued for decoding.
  r = avformat_find_stream_info(in->fmt, nullptr);
  if (r < 0) return unsupported(av_error_text(r));

  r = av_find_best_stream(in->fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  // FFmpeg's choice skips tracks whose rate or layout the header leaves for the decoder to find; those
  // are still audio tracks: take the default one, else the first.
  if (r < 0) r = first_audio_stream(in->fmt);
  if (r < 0) return unsupported("aucune piste audio");
  in->stream = r;
  AVStream* s = in->fmt->streams[r];
  if (s->codecpar->codec_id == AV_CODEC_ID_NONE) return unsupported("codec inconnu");
  for (unsigned i = 0; i < in->fmt->nb_streams; ++i)
    if (static_cast<int>(i) != r) in->fmt->streams[i]->discard = AVDISCARD_ALL;

  const AVCodec* codec = avcodec_find_decoder(s->codecpar->codec_id);
  if (codec == nullptr || av_match_list(codec->name, codec_whitelist().c_str(), ',') <= 0)
    return unsupported(av_error_text(AVERROR_DECODER_NOT_FOUND));
  r = open_decoder(*in);
  if (r < 0) return unsupported(av_error_text(r));
  return in;
}

int open_decoder(AvInput& in) {
  avcodec_free_context(&in.dec);
  const AVStream* s = in.fmt->streams[in.stream];
  const AVCodec* codec = avcodec_find_decoder(s->codecpar->codec_id);
  if (codec == nullptr) return AVERROR_DECODER_NOT_FOUND;
  in.dec = avcodec_alloc_context3(codec);
  if (in.dec == nullptr) return AVERROR(ENOMEM);
  int r = avcodec_parameters_to_context(in.dec, s->codecpar);
  if (r < 0) return r;
  in.dec->pkt_timebase = s->time_base;
  in.dec->thread_count = 1;  // keeps decoder log messages on the calling thread
  AVDictionary* copts = nullptr;
  av_dict_set(&copts, "codec_whitelist", codec_whitelist().c_str(), 0);
  r = avcodec_open2(in.dec, codec, &copts);
  av_dict_free(&copts);
  return r;
}

}  // namespace zv::audio::detail
