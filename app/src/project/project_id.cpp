/*
 * Makes identifiers by hashing the time and the process id under a random key held per thread, so
 * callers need no lock. Each call changes the key, so ids do not depend on the clock moving on.
 * The hash runs in libcrypto; when that fails, a mix of the two key halves takes its place and an
 * id still comes out.
 */
#include "app/src/project/project_id.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <random>

#include "app/src/core/clock.h"

namespace zv {
namespace {

// Lowest byte first whatever the machine's byte order: 0x0102 over 2 bytes is stored as 02 01.
void put_le(std::uint8_t* dst, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) dst[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint64_t get_le64(const std::uint8_t* src) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | src[i];
  return v;
}

struct IdKey {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
};

IdKey draw_key() {
  std::uint8_t bytes[16] = {};
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    // A signal may interrupt the call before it delivers anything; a short read is handled below
    // by going on from `got`.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got < sizeof bytes) {
    // Only the kernel's refusal leads here; ids stay distinct by the counter, the key just gets weaker.
    std::random_device rd;
    // Redraws all 16 bytes, including those getrandom had already filled.
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rd());
  }
  return IdKey{get_le64(bytes), get_le64(bytes + 8)};
}

}  // namespace

std::optional<std::uint64_t> siphash13(const std::array<std::uint8_t, 16>& key,
                                       std::span<const std::uint8_t> data) {
  // Fetched once: the provider lookup takes locks, and the method object may be shared by threads.
  static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
  if (mac == nullptr) return std::nullopt;
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  if (ctx == nullptr) return std::nullopt;
  // The parameter array holds the addresses of these three, so they must stay alive until
  // EVP_MAC_init has read them. They are set because the library's own defaults are 2 and 4 rounds
  // with a 16-byte tag.
  unsigned int c_rounds = 1, d_rounds = 3, size = 8;
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_SIZE, &size),
                               OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
                               OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
                               OSSL_PARAM_construct_end()};
  std::uint8_t tag[8];
  std::size_t len = 0;
  // The chain stops at the first failing call, and the context is freed on either outcome before
  // the result is examined.
  const bool ok = EVP_MAC_init(ctx, key.data(), key.size(), params) == 1 &&
                  EVP_MAC_update(ctx, data.data(), data.size()) == 1 &&
                  EVP_MAC_final(ctx, tag, &len, sizeof tag) == 1 && len == sizeof tag;
  EVP_MAC_CTX_free(ctx);
  if (!ok) return std::nullopt;
  return get_le64(tag);
}

std::string new_id() {
  thread_local IdKey key = draw_key();
  key.k0 += 1;
  std::array<std::uint8_t, 16> k{};
  put_le(k.data(), key.k0, 8);
  put_le(k.data() + 8, key.k1, 8);
  std::uint8_t msg[12];
  put_le(msg, static_cast<std::uint64_t>(now_unix_ms()), 8);
  put_le(msg + 8, static_cast<std::uint32_t>(::getpid()), 4);
  // Without the MAC (a broken crypto install) the counted key half still keeps ids apart.
  const std::uint64_t h = siphash13(k, msg).value_or(key.k0 ^ (key.k1 * 0x9E3779B97F4A7C15ull));
  static const char* digits = "0123456789abcdef";
  std::string id(16, '0');
  // The lowest four bits go to the last digit and leading zeros are kept: 0x2f becomes fourteen
  // zeros followed by "2f".
  for (int i = 0; i < 16; ++i) id[15 - i] = digits[(h >> (4 * i)) & 0xF];
  return id;
}

}  // namespace zv
