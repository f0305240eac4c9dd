#include "tools/zmod/src/ed25519_point.h"

#include <openssl/bn.h>

#include <memory>

namespace zv::zmod {
namespace {

struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
struct BnCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn bn() {
  return Bn(BN_new());
}

Bn bn_word(BN_ULONG w) {
  Bn b = bn();
  if (b && !BN_set_word(b.get(), w)) b.reset();
  return b;
}

// All arithmetic modulo p = 2^255 - 19; any allocation failure reads as "does not decode".
bool decode(const std::array<std::uint8_t, 32>& encoded) {
  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  if (!ctx) return false;
  BN_CTX* c = ctx.get();

  Bn p = bn(), one = bn_word(1), two = bn_word(2), nineteen = bn_word(19);
  if (!p || !one || !two || !nineteen) return false;
  if (!BN_lshift(p.get(), one.get(), 255) || !BN_sub(p.get(), p.get(), nineteen.get())) return false;

  // 1. y from the little-endian bytes with the top bit cleared; the top bit is the sign of x.
  std::array<std::uint8_t, 32> le = encoded;
  const bool x_sign = (le[31] & 0x80) != 0;
  le[31] &= 0x7F;
  Bn y(BN_lebin2bn(le.data(), static_cast<int>(le.size()), nullptr));
  if (!y || BN_cmp(y.get(), p.get()) >= 0) return false;

  // d = -121665 / 121666.
  Bn d = bn(), n121665 = bn_word(121665), n121666 = bn_word(121666), inv = bn();
  if (!d || !n121665 || !n121666 || !inv) return false;
  if (!BN_mod_inverse(inv.get(), n121666.get(), p.get(), c)) return false;
  if (!BN_mod_mul(d.get(), n121665.get(), inv.get(), p.get(), c)) return false;
  if (!BN_mod_sub(d.get(), p.get(), d.get(), p.get(), c)) return false;

  // 2. u = y^2 - 1, v = d y^2 + 1, candidate x = u v^3 (u v^7)^((p - 5) / 8).
  Bn y2 = bn(), u = bn(), v = bn(), v3 = bn(), v7 = bn(), t = bn(), e = bn(), x = bn();
  if (!y2 || !u || !v || !v3 || !v7 || !t || !e || !x) return false;
  if (!BN_mod_sqr(y2.get(), y.get(), p.get(), c)) return false;
  if (!BN_mod_sub(u.get(), y2.get(), one.get(), p.get(), c)) return false;
  if (!BN_mod_mul(v.get(), d.get(), y2.get(), p.get(), c)) return false;
  if (!BN_mod_add(v.get(), v.get(), one.get(), p.get(), c)) return false;
  if (!BN_mod_sqr(t.get(), v.get(), p.get(), c) || !BN_mod_mul(v3.get(), t.get(), v.get(), p.get(), c))
    return false;
  if (!BN_mod_sqr(t.get(), v3.get(), p.get(), c) || !BN_mod_mul(v7.get(), t.get(), v.get(), p.get(), c))
    return false;
  if (!BN_mod_mul(t.get(), u.get(), v7.get(), p.get(), c)) return false;
  Bn five = bn_word(5);
  if (!five || !BN_sub(e.get(), p.get(), five.get()) || !BN_rshift(e.get(), e.get(), 3)) return false;
  if (!BN_mod_exp(t.get(), t.get(), e.get(), p.get(), c)) return false;
  if (!BN_mod_mul(x.get(), u.get(), v3.get(), p.get(), c) ||
      !BN_mod_mul(x.get(), x.get(), t.get(), p.get(), c))
    return false;

  // 3. v x^2 = u: x is a root; v x^2 = -u: x * 2^((p - 1) / 4) is; otherwise there is none.
  Bn vx2 = bn(), neg_u = bn();
  if (!vx2 || !neg_u) return false;
  if (!BN_mod_sqr(vx2.get(), x.get(), p.get(), c) || !BN_mod_mul(vx2.get(), vx2.get(), v.get(), p.get(), c))
    return false;
  if (!BN_mod_sub(neg_u.get(), p.get(), u.get(), p.get(), c)) return false;
  if (BN_cmp(vx2.get(), u.get()) != 0) {
    if (BN_cmp(vx2.get(), neg_u.get()) != 0) return false;
    Bn s = bn();
    if (!s || !BN_sub(e.get(), p.get(), one.get()) || !BN_rshift(e.get(), e.get(), 2)) return false;
    if (!BN_mod_exp(s.get(), two.get(), e.get(), p.get(), c)) return false;
    if (!BN_mod_mul(x.get(), x.get(), s.get(), p.get(), c)) return false;
  }

  // 4. x = 0 has no negative: the sign bit must then be clear.
  return !(BN_is_zero(x.get()) && x_sign);
}

}  // namespace

bool ed25519_point_decodes(const std::array<std::uint8_t, 32>& encoded) {
  return decode(encoded);
}

}  // namespace zv::zmod
