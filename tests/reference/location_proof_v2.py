"""Location box proofs, version 2: a second implementation in plain Python.

Written from doc/location-proof-v2.md alone, with nothing but the standard library (hashlib for
SHA-512, ints for the field), so that the tests can hold the C++ library to the page. It is a test
oracle: nothing here is constant time, and none of it may prove for real.

Errors are reported as the page's reason names: the verifier and the parsers return them, the
prover raises ProveError with one.
"""

from __future__ import annotations

import hashlib
import re
import struct

# ---------------------------------------------------------------------------------------------
# The field GF(2^255 - 19) and the curve -x^2 + y^2 = 1 + d x^2 y^2.

P = 2**255 - 19
L = 2**252 + 27742317777372353535851937790883648493  # ℓ
D = (-121665 * pow(121666, -1, P)) % P
SQRT_M1 = pow(2, (P - 1) // 4, P)


def is_negative(a: int) -> bool:
    """RFC 9496: a field element is negative when its canonical form is odd."""
    return (a % P) & 1 == 1


def fabs(a: int) -> int:
    a %= P
    return P - a if is_negative(a) else a


def sqrt_ratio_m1(u: int, v: int) -> tuple[bool, int]:
    """RFC 9496 §4.2: (was_square, the non-negative sqrt(u/v) or sqrt(i*u/v))."""
    u %= P
    v %= P
    v3 = v * v % P * v % P
    v7 = v3 * v3 % P * v % P
    r = u * v3 % P * pow(u * v7 % P, (P - 5) // 8, P) % P
    check = v * r % P * r % P
    correct = check == u
    flipped = check == (-u) % P
    flipped_i = check == (-u * SQRT_M1) % P
    if flipped or flipped_i:
        r = r * SQRT_M1 % P
    return correct or flipped, fabs(r)


# RFC 9496 §4.1 constants, derived here rather than copied; the vectors check them. The RFC's
# sqrt(a·d − 1) is the negative root of the two.
SQRT_AD_MINUS_ONE = P - sqrt_ratio_m1((-D - 1) % P, 1)[1]
INVSQRT_A_MINUS_D = sqrt_ratio_m1(1, (-1 - D) % P)[1]
ONE_MINUS_D_SQ = (1 - D * D) % P
D_MINUS_ONE_SQ = (D - 1) * (D - 1) % P

# Points in extended coordinates (X, Y, Z, T) with x = X/Z, y = Y/Z, xy = T/Z.
IDENTITY = (0, 1, 1, 0)
D2 = 2 * D % P


def padd(p1, p2):
    x1, y1, z1, t1 = p1
    x2, y2, z2, t2 = p2
    a = (y1 - x1) * (y2 - x2) % P
    b = (y1 + x1) * (y2 + x2) % P
    c = t1 * D2 % P * t2 % P
    d = z1 * 2 * z2 % P
    e, f, g, h = b - a, d - c, d + c, b + a
    return (e * f % P, g * h % P, f * g % P, e * h % P)


def pdouble(p1):
    x1, y1, z1, _ = p1
    a = x1 * x1 % P
    b = y1 * y1 % P
    c = 2 * z1 * z1 % P
    h = a + b
    e = h - (x1 + y1) * (x1 + y1)
    g = a - b
    f = c + g
    return (e * f % P, g * h % P, f * g % P, e * h % P)


def pneg(p1):
    x, y, z, t = p1
    return ((-x) % P, y, z, (-t) % P)


def msm_tables(points):
    """Multiples 0..15 of each point, for msm; worth keeping for fixed bases."""
    tables = []
    for pt in points:
        row = [IDENTITY, pt]
        for _ in range(14):
            row.append(padd(row[-1], pt))
        tables.append(row)
    return tables


def msm(scalars, points=None, tables=None):
    """Σ s_i·P_i by 4-bit windows with shared doublings (variable time)."""
    if tables is None:
        tables = msm_tables(points)
    scalars = [s % L for s in scalars]
    acc = IDENTITY
    for w in range(63, -1, -1):
        if w != 63:
            acc = pdouble(pdouble(pdouble(pdouble(acc))))
        shift = 4 * w
        for s, row in zip(scalars, tables):
            nib = (s >> shift) & 15
            if nib:
                acc = padd(acc, row[nib])
    return acc


def smul(s, pt):
    return msm([s], [pt])


# ---------------------------------------------------------------------------------------------
# ristretto255 (RFC 9496 §4.3).


def ristretto_decode(b: bytes):
    """The element of a canonical encoding, or None. Bit 255 set is refused (s ≥ p)."""
    if len(b) != 32:
        return None
    s = int.from_bytes(b, "little")
    if s >= P or is_negative(s):
        return None
    ss = s * s % P
    u1 = (1 - ss) % P
    u2 = (1 + ss) % P
    u2_sqr = u2 * u2 % P
    v = (-(D * u1 % P * u1) - u2_sqr) % P
    was_square, invsqrt = sqrt_ratio_m1(1, v * u2_sqr)
    den_x = invsqrt * u2 % P
    den_y = invsqrt * den_x % P * v % P
    x = fabs(2 * s * den_x)
    y = u1 * den_y % P
    t = x * y % P
    if not was_square or is_negative(t) or y == 0:
        return None
    return (x, y, 1, t)


def ristretto_encode(pt) -> bytes:
    x0, y0, z0, t0 = pt
    u1 = (z0 + y0) * (z0 - y0) % P
    u2 = x0 * y0 % P
    _, invsqrt = sqrt_ratio_m1(1, u1 * u2 % P * u2)
    den1 = invsqrt * u1 % P
    den2 = invsqrt * u2 % P
    z_inv = den1 * den2 % P * t0 % P
    if is_negative(t0 * z_inv):
        x, y = y0 * SQRT_M1 % P, x0 * SQRT_M1 % P
        den_inv = den1 * INVSQRT_A_MINUS_D % P
    else:
        x, y = x0, y0
        den_inv = den2
    if is_negative(x * z_inv):
        y = -y
    s = fabs(den_inv * (z0 - y))
    return s.to_bytes(32, "little")


def ristretto_equal(p1, p2) -> bool:
    x1, y1, _, _ = p1
    x2, y2, _, _ = p2
    return (x1 * y2 - y1 * x2) % P == 0 or (y1 * y2 - x1 * x2) % P == 0


def _elligator(t: int):
    r = SQRT_M1 * t % P * t % P
    u = (r + 1) * ONE_MINUS_D_SQ % P
    v = (-1 - r * D) * (r + D) % P
    was_square, s = sqrt_ratio_m1(u, v)
    if was_square:
        c = P - 1
    else:
        s = (-fabs(s * t)) % P
        c = r
    n = (c * (r - 1) % P * D_MINUS_ONE_SQ - v) % P
    w0 = 2 * s * v % P
    w1 = n * SQRT_AD_MINUS_ONE % P
    w2 = (1 - s * s) % P
    w3 = (1 + s * s) % P
    return (w0 * w3 % P, w2 * w1 % P, w1 * w3 % P, w0 * w2 % P)


def from_hash(h: bytes):
    """RFC 9496 §4.3.4: 64 bytes to an element; bit 255 of each half is dropped."""
    assert len(h) == 64
    t0 = (int.from_bytes(h[:32], "little") & ((1 << 255) - 1)) % P
    t1 = (int.from_bytes(h[32:], "little") & ((1 << 255) - 1)) % P
    return padd(_elligator(t0), _elligator(t1))


# ---------------------------------------------------------------------------------------------
# Ed25519 points (RFC 8032 §5.1).

def ed_decode(b: bytes):
    """RFC 8032 §5.1.3 decoding to affine-extended coordinates, or None."""
    if len(b) != 32:
        return None
    n = int.from_bytes(b, "little")
    sign = n >> 255
    y = n & ((1 << 255) - 1)
    if y >= P:
        return None
    u = (y * y - 1) % P
    v = (D * y * y + 1) % P
    x = u * pow(v, 3, P) % P * pow(u * pow(v, 7, P) % P, (P - 5) // 8, P) % P
    if v * x * x % P == u:
        pass
    elif v * x * x % P == (-u) % P:
        x = x * SQRT_M1 % P
    else:
        return None
    if x == 0 and sign == 1:
        return None
    if x & 1 != sign:
        x = P - x
    return (x, y, 1, x * y % P)


def ed_encode(pt) -> bytes:
    x, y, z, _ = pt
    zi = pow(z, -1, P)
    x, y = x * zi % P, y * zi % P
    return (y | ((x & 1) << 255)).to_bytes(32, "little")


def _is_identity(pt) -> bool:
    """The Edwards identity exactly, as Ed25519 needs it."""
    x, y, z, _ = pt
    return x % P == 0 and (y - z) % P == 0


def r_is_identity(pt) -> bool:
    """The ristretto255 identity: any point of the 4-torsion, since a decoded element and the
    point it was encoded from may differ by one."""
    return ristretto_equal(pt, IDENTITY)


def ed_is_valid_point(b: bytes) -> bool:
    """Canonical, on the curve, in the prime-order subgroup, not the identity."""
    pt = ed_decode(b)
    if pt is None or _is_identity(pt):
        return False
    return _is_identity(_ladder(L, pt))


def _ladder(k: int, pt):
    # A plain double-and-add without reducing k mod ℓ: msm reduces, which would hide the torsion.
    acc = IDENTITY
    for i in range(k.bit_length() - 1, -1, -1):
        acc = pdouble(acc)
        if (k >> i) & 1:
            acc = padd(acc, pt)
    return acc


B_ED = ed_decode(((4 * pow(5, -1, P)) % P).to_bytes(32, "little"))


def ed_to_ristretto(public_key: bytes) -> bytes:
    """PK*: the ristretto255 encoding of the element of an Ed25519 public key."""
    x, y, _, _ = ed_decode(public_key)
    return ristretto_encode((x, y, 1, x * y % P))


# ---------------------------------------------------------------------------------------------
# ChaCha20 (RFC 8439 §2.3), the block function of the test DRBG.


def _rotl(v, n):
    return ((v << n) | (v >> (32 - n))) & 0xFFFFFFFF


def _quarter(s, a, b, c, d):
    s[a] = (s[a] + s[b]) & 0xFFFFFFFF
    s[d] = _rotl(s[d] ^ s[a], 16)
    s[c] = (s[c] + s[d]) & 0xFFFFFFFF
    s[b] = _rotl(s[b] ^ s[c], 12)
    s[a] = (s[a] + s[b]) & 0xFFFFFFFF
    s[d] = _rotl(s[d] ^ s[a], 8)
    s[c] = (s[c] + s[d]) & 0xFFFFFFFF
    s[b] = _rotl(s[b] ^ s[c], 7)


def chacha20_block(key: bytes, counter: int, nonce: bytes) -> bytes:
    state = [0x61707865, 0x3320646E, 0x79622D32, 0x6B206574]
    state += list(struct.unpack("<8I", key)) + [counter & 0xFFFFFFFF]
    state += list(struct.unpack("<3I", nonce))
    w = state[:]
    for _ in range(10):
        _quarter(w, 0, 4, 8, 12)
        _quarter(w, 1, 5, 9, 13)
        _quarter(w, 2, 6, 10, 14)
        _quarter(w, 3, 7, 11, 15)
        _quarter(w, 0, 5, 10, 15)
        _quarter(w, 1, 6, 11, 12)
        _quarter(w, 2, 7, 8, 13)
        _quarter(w, 3, 4, 9, 14)
    return struct.pack("<16I", *[(a + b) & 0xFFFFFFFF for a, b in zip(w, state)])


class Drbg:
    """The known-answer source: draw j is ChaCha20 keystream block j under the seed."""

    def __init__(self, seed: bytes):
        self.seed = seed
        self.next = 0

    def draw(self) -> bytes:
        block = chacha20_block(self.seed, self.next, bytes(12))
        self.next += 1
        return block


# ---------------------------------------------------------------------------------------------
# Encodings and hashes.


def sha512(*parts: bytes) -> bytes:
    return hashlib.sha512(b"".join(parts)).digest()


def le16(v: int) -> bytes:
    return struct.pack("<H", v)


def le32(v: int) -> bytes:
    """Two's complement for negative values."""
    return struct.pack("<i", v) if v < 0 else struct.pack("<I", v)


def lp(x: bytes) -> bytes:
    return le32(len(x)) + x


def reduce64(x: bytes) -> int:
    return int.from_bytes(x, "little") % L


def sc(v: int) -> bytes:
    return (v % L).to_bytes(32, "little")


def inv(v: int) -> int:
    return pow(v, -1, L)


# ---------------------------------------------------------------------------------------------
# Generators and parameters.

N = 64
BITS = 32
B_RISTRETTO = ristretto_decode(
    bytes.fromhex("e2f2ae0a6abc4e71a884a961c500515f58e30b6aa582dd8db6a65945e08d2d76")
)


class Params:
    def __init__(self):
        self.g = from_hash(sha512(b"location-box-proof/v1/generator-H"))
        self.h = B_RISTRETTO
        self.G = [from_hash(sha512(b"location-box-proof/v2/generator/G" + le32(i))) for i in range(N)]
        self.H = [from_hash(sha512(b"location-box-proof/v2/generator/H" + le32(i))) for i in range(N)]
        enc = [ristretto_encode(p) for p in [self.g, self.h] + self.G + self.H]
        self.digest = sha512(b"location-box-proof/v2/parameters", le32(N), le32(BITS), *enc)
        # Fixed bases in one order for every product: G_0..63, H_0..63, g, h.
        self.fixed_tables = msm_tables(self.G + self.H + [self.g, self.h])

    def fixed(self, sG, sH, sg, sh, extra_scalars=(), extra_points=()):
        """Σ sG_k·G_k + Σ sH_k·H_k + sg·g + sh·h + Σ extra, with the fixed tables reused."""
        tables = self.fixed_tables + msm_tables(list(extra_points))
        return msm(list(sG) + list(sH) + [sg, sh] + list(extra_scalars), tables=tables)


_PARAMS = None


def params() -> Params:
    global _PARAMS
    if _PARAMS is None:
        _PARAMS = Params()
    return _PARAMS


# ---------------------------------------------------------------------------------------------
# Coordinates and box.

LAT, LON = 90_000_000, 180_000_000
MAX_CONTEXT = 1024
PROOF_LEN = 576


def box_valid(box) -> bool:
    lat_min, lat_max, lon_min, lon_max = box
    return -LAT <= lat_min < lat_max <= LAT and -LON <= lon_min < lon_max <= LON


def position_in_range(lat, lon) -> bool:
    return -LAT <= lat <= LAT and -LON <= lon < LON


def weights(w: int) -> list[int]:
    n = w.bit_length()
    g = [1 << i for i in range(n - 1)] + [w - (1 << (n - 1)) + 1]
    return g + [0] * (BITS - n)


def digits(a: int, w: int) -> list[int]:
    n = w.bit_length()
    top = weights(w)[n - 1]
    t = 1 if a >= 1 << (n - 1) else 0
    rest = a - t * top
    return [(rest >> i) & 1 for i in range(n - 1)] + [t] + [0] * (BITS - n)


def shifted_box(box):
    """(lo_lat, lo_lon, w_lat, w_lon)."""
    lat_min, lat_max, lon_min, lon_max = box
    return lat_min + LAT, lon_min + LON, lat_max - lat_min, lon_max - lon_min


# ---------------------------------------------------------------------------------------------
# Statement, transcript and challenges.


def statement_items(public_key, box, context):
    lat_min, lat_max, lon_min, lon_max = box
    _, _, w_lat, w_lon = shifted_box(box)
    return [
        params().digest,
        b"\x02",
        b"\x01",
        le32(lat_min) + le32(lat_max) + le32(lon_min) + le32(lon_max),
        bytes([w_lat.bit_length(), w_lon.bit_length()]),
        public_key,
        context,
    ]


def transcript(items) -> bytes:
    return sha512(b"location-box-proof/v2/transcript", *[lp(i) for i in items])


def step(state: bytes, *msgs: bytes) -> bytes:
    return sha512(b"location-box-proof/v2/challenge", state, *[lp(m) for m in msgs])


class Chain:
    """S_0 → S_1 … S_10; each step's challenge is its state reduced."""

    def __init__(self, s0: bytes):
        self.state = s0

    def __call__(self, *msgs: bytes) -> int:
        self.state = step(self.state, *msgs)
        return reduce64(self.state)


def range_terms(box, y, z):
    """d_k and the constant c of Â, both needing only the public box and y, z."""
    lo_lat, lo_lon, w_lat, w_lon = shifted_box(box)
    z2 = z * z % L
    z4 = z2 * z2 % L
    dk = [z2 * g % L for g in weights(w_lat)] + [z4 * g % L for g in weights(w_lon)]
    yN1 = pow(y, N + 1, L)
    sum_y = sum(pow(y, k, L) for k in range(1, N + 1)) % L
    c = ((z - z2) * sum_y - z * yN1 * (z2 * w_lat + z4 * w_lon) - yN1 * (z2 * lo_lat + z4 * lo_lon)) % L
    return dk, c


def wip(a, b, y):
    """a ⊙ b = Σ a_k·b_k·y^(k+1)."""
    acc, yk = 0, y
    for ak, bk in zip(a, b):
        acc = (acc + ak * bk % L * yk) % L
        yk = yk * y % L
    return acc


# ---------------------------------------------------------------------------------------------
# The prover.


class ProveError(Exception):
    def __init__(self, reason: str):
        super().__init__(reason)
        self.reason = reason


class Proved:
    def __init__(self, record, blindings, position):
        self.record = record
        self.blindings = blindings  # (r_lat, r_lon)
        self.position = position  # (lat, lon) after the meridian rule


def prove(sk: int, lat: int, lon: int, box, context: bytes, source, blindings=None,
          expected_public_key=None) -> Proved:
    """A record for the position, or ProveError.

    sk is the scalar itself (the known-answer vectors' `secretKey`, little-endian), not a seed
    to be hashed and clamped. expected_public_key, when given, is the key sk must belong to.
    Given blindings are scalars mod ℓ: a value not below ℓ stands for its remainder.
    """
    if lon == LON:
        lon = -LON
    if not position_in_range(lat, lon):
        raise ProveError("ProveCoord")
    if not box_valid(box):
        raise ProveError("ProveRegion")
    if len(context) > MAX_CONTEXT:
        raise ProveError("ProveContext")
    if not 0 < sk < L:
        raise ProveError("ProveKey")
    public_key = ed_encode(smul(sk, B_ED))
    if expected_public_key is not None and expected_public_key != public_key:
        raise ProveError("ProveKey")
    lat_min, lat_max, lon_min, lon_max = box
    if not (lat_min <= lat <= lat_max and lon_min <= lon <= lon_max):
        raise ProveError("ProveOutside")

    prm = params()
    d_digest = transcript(statement_items(public_key, box, context))
    u_lat, u_lon = lat + LAT, lon + LON
    lo_lat, lo_lon, w_lat, w_lon = shifted_box(box)
    aL = digits(u_lat - lo_lat, w_lat) + digits(u_lon - lo_lon, w_lon)
    # In the hashes, sk and the given blindings are written as 32-byte scalars.
    if blindings is not None:
        blindings = (blindings[0] % L, blindings[1] % L)
    if blindings is None:
        wit = b"\x00" + le32(lat) + le32(lon)
    else:
        wit = b"\x01" + le32(lat) + le32(lon) + sc(blindings[0]) + sc(blindings[1])

    for _attempt in range(4):
        draw = source.draw()

        def hs(j, draw=draw):
            return reduce64(sha512(b"location-box-proof/v2/prover-scalar", lp(sc(sk)), lp(d_digest),
                                   lp(wit), lp(draw), le32(j)))

        out = _attempt_proof(prm, sk, public_key, box, context, u_lat, u_lon, aL, hs,
                             blindings)
        if out is not None:
            record, r_lat, r_lon = out
            return Proved(record, (r_lat, r_lon), (lat, lon))
    raise ProveError("Random")


def _attempt_proof(prm, sk, public_key, box, context, u_lat, u_lon, aL, hs, blindings):
    """One attempt from one draw; None if a point came out the identity or a challenge zero."""
    if blindings is None:
        r_lat, r_lon = hs(0), hs(1)
    else:
        r_lat, r_lon = blindings
    C_lat = msm([u_lat, r_lat], tables=[prm.fixed_tables[128], prm.fixed_tables[129]])
    C_lon = msm([u_lon, r_lon], tables=[prm.fixed_tables[128], prm.fixed_tables[129]])
    if r_is_identity(C_lat) or r_is_identity(C_lon):
        return None
    c_lat, c_lon = ristretto_encode(C_lat), ristretto_encode(C_lon)
    chain = Chain(transcript(statement_items(public_key, box, context) + [c_lat, c_lon]))

    alpha = hs(2)
    aR = [(b - 1) % L for b in aL]
    A = prm.fixed(aL, aR, 0, alpha)
    if r_is_identity(A):
        return None
    A_enc = ristretto_encode(A)
    y = chain(A_enc)
    z = chain()
    x = chain()
    if 0 in (y, z, x):
        return None

    dk, _ = range_terms(box, y, z)
    z2 = z * z % L
    z4 = z2 * z2 % L
    a = [(b - z) % L for b in aL]
    b = [(aR[k] + dk[k] * pow(y, N - k, L) + z) % L for k in range(N)]
    alpha_hat = (alpha + pow(y, N + 1, L) * (z2 * r_lat + z4 * r_lon) + x * sk) % L

    # The folded generators as coefficients on the original ones: at size n, entry i of G is a
    # combination of the G_k with k ≡ i (mod n), and likewise for H.
    gco = [1] * N
    hco = [1] * N
    n = N
    out = [A_enc]
    for rnd in range(1, 7):
        m = n // 2
        dL, dR = hs(2 * rnd + 1), hs(2 * rnd + 2)
        a1, a2, b1, b2 = a[:m], a[m:], b[:m], b[m:]
        ym = pow(y, m, L)
        ymi = inv(ym)
        cL = wip(a1, b2, y)
        cR = ym * wip(a2, b1, y) % L
        sGL, sHL, sGR, sHR = [0] * N, [0] * N, [0] * N, [0] * N
        for k in range(N):
            i = k % n
            if i < m:  # first half: G1, H1
                sGR[k] = ym * a2[i] % L * gco[k] % L
                sHL[k] = b2[i] * hco[k] % L
            else:
                sGL[k] = ymi * a1[i - m] % L * gco[k] % L
                sHR[k] = b1[i - m] * hco[k] % L
        Lk = prm.fixed(sGL, sHL, cL, dL)
        Rk = prm.fixed(sGR, sHR, cR, dR)
        if r_is_identity(Lk) or r_is_identity(Rk):
            return None
        L_enc, R_enc = ristretto_encode(Lk), ristretto_encode(Rk)
        out += [L_enc, R_enc]
        e = chain(L_enc, R_enc)
        if e == 0:
            return None
        ei = inv(e)
        for k in range(N):
            if k % n < m:
                gco[k] = gco[k] * ei % L
                hco[k] = hco[k] * e % L
            else:
                gco[k] = gco[k] * e % L * ymi % L
                hco[k] = hco[k] * ei % L
        a = [(e * a1[i] + ei * ym % L * a2[i]) % L for i in range(m)]
        b = [(ei * b1[i] + e * b2[i]) % L for i in range(m)]
        alpha_hat = (e * e * dL + alpha_hat + ei * ei * dR) % L
        n = m

    (a0,), (b0,) = a, b
    r, s, delta, eta = hs(15), hs(16), hs(17), hs(18)
    A2 = prm.fixed([r * c % L for c in gco], [s * c % L for c in hco], y * (r * b0 + s * a0) % L,
                   delta)
    B2 = prm.fixed([0] * N, [0] * N, y * r % L * s % L, eta)
    if r_is_identity(A2) or r_is_identity(B2):
        return None
    A2_enc, B2_enc = ristretto_encode(A2), ristretto_encode(B2)
    e = chain(A2_enc, B2_enc)
    if e == 0:
        return None
    r1 = (r + e * a0) % L
    s1 = (s + e * b0) % L
    d1 = (eta + e * delta + e * e % L * alpha_hat) % L
    proof = b"".join(out) + A2_enc + B2_enc + sc(r1) + sc(s1) + sc(d1)
    assert len(proof) == PROOF_LEN
    record = Record(public_key, context, box, c_lat, c_lon, proof)
    return record, r_lat, r_lon


# ---------------------------------------------------------------------------------------------
# The record.


class Record:
    """A parsed record. Box edges are Python ints, which may lie outside LE32 until verified."""

    def __init__(self, public_key, context, box, c_lat, c_lon, proof):
        self.public_key = public_key
        self.context = context
        self.box = tuple(box)
        self.c_lat = c_lat
        self.c_lon = c_lon
        self.proof = proof

    def to_bytes(self) -> bytes:
        lat_min, lat_max, lon_min, lon_max = self.box
        return (b"\x02\x01" + self.public_key + le32(lat_min) + le32(lat_max) + le32(lon_min)
                + le32(lon_max) + self.c_lat + self.c_lon + le16(len(self.context)) + self.context
                + self.proof)

    def digest(self) -> bytes:
        return sha512(b"location-box-proof/v2/record", lp(self.to_bytes()))

    def to_text(self) -> str:
        lat_min, lat_max, lon_min, lon_max = self.box
        return (f'{{"version":2,"kind":"box","publicKey":"{self.public_key.hex()}",'
                f'"context":"{self.context.hex()}","latMin":{lat_min},"latMax":{lat_max},'
                f'"lonMin":{lon_min},"lonMax":{lon_max},"latCommitment":"{self.c_lat.hex()}",'
                f'"lonCommitment":"{self.c_lon.hex()}","proof":"{self.proof.hex()}"}}')


def record_from_bytes(data: bytes):
    """The byte form's reader: a Record, or a reason."""
    # The version bytes are told before the length, as soon as there are two of them.
    if len(data) < 2:
        return "Format"
    if data[0] != 0x02 or data[1] != 0x01:
        return "Version"
    if len(data) < 116:
        return "Format"
    clen = struct.unpack_from("<H", data, 114)[0]
    if len(data) != 692 + clen:
        return "Format"
    edges = struct.unpack_from("<4i", data, 34)
    return Record(data[2:34], data[116:116 + clen], edges, data[50:82], data[82:114],
                  data[116 + clen:])


_INT = rb"(0|-?[1-9][0-9]{0,17})"
_HEX = rb"((?:[0-9a-f]{2})*)"
_HEX32 = rb"([0-9a-f]{64})"
_RECORD_RE = re.compile(
    rb'\{"version":2,"kind":"box","publicKey":' + b'"' + _HEX32 + b'","context":"' + _HEX
    + b'","latMin":' + _INT + b',"latMax":' + _INT + b',"lonMin":' + _INT + b',"lonMax":' + _INT
    + b',"latCommitment":"' + _HEX32 + b'","lonCommitment":"' + _HEX32 + b'","proof":"' + _HEX
    + b'"\\}')
_OPENING_RE = re.compile(
    rb'\{"version":2,"kind":"box-opening","record":"([0-9a-f]{128})","nonce":"' + _HEX
    + b'","lat":' + _INT + b',"lon":' + _INT + b',"latBlinding":"' + _HEX32
    + b'","lonBlinding":"' + _HEX32 + b'","signature":"([0-9a-f]{128})"\\}')
# The head every line of either version begins with: the version, then the kind as printable
# ASCII other than a quote or a backslash.
_HEAD_RE = re.compile(rb'\{"version":(0|-?[1-9][0-9]{0,17}),"kind":"'
                      rb'([\x20\x21\x23-\x5b\x5d-\x7e]*)"')


def _dispatch(line: bytes, kind: bytes):
    """The head's verdict, shared by records and openings: None to go on, or a reason.

    The head is read whole before it is judged: a line without one is Format (a BOM, a CR in it,
    a version with nothing after it), and a head of another version or kind is Version whatever
    follows it. Version 1 goes to version 1's rules.
    """
    m = _HEAD_RE.match(line)
    if m is None:
        return "Format"
    if m.group(1) == b"1":
        return "Version1"  # version 1's grammar and rules: not this module's business
    if m.group(1) != b"2" or m.group(2) != kind:
        return "Version"
    return None


def record_from_text(line):
    """The text form's reader (a line without its LF): a Record, or a reason."""
    if isinstance(line, str):
        line = line.encode()
    why = _dispatch(line, b"box")
    if why is not None:
        return why
    m = _RECORD_RE.fullmatch(line)
    if m is None:
        return "Format"
    pk, ctx, a, b, c, d, cl, cn, proof = m.groups()
    return Record(bytes.fromhex(pk.decode()), bytes.fromhex(ctx.decode()),
                  (int(a), int(b), int(c), int(d)), bytes.fromhex(cl.decode()),
                  bytes.fromhex(cn.decode()), bytes.fromhex(proof.decode()))


# ---------------------------------------------------------------------------------------------
# The verifier.

ANY = object()  # context policy "any"; otherwise the expected context as bytes


def verify_bytes(data: bytes, policy=ANY) -> str | None:
    """verify() for the byte form."""
    record = record_from_bytes(data)
    return record if isinstance(record, str) else verify(record, policy)


def verify(record, policy=ANY) -> str | None:
    """None if the record (a text line as str or bytes, or a Record) is valid, else the reason.

    The policy is ANY or the expected context. A version 1 line gives "Version1": it is judged by
    version 1's rules, which this module does not implement.
    """
    if isinstance(record, (str, bytes)):
        record = record_from_text(record)
        if isinstance(record, str):
            return record

    if len(record.context) > MAX_CONTEXT or (policy is not ANY and record.context != policy):
        return "Context"
    if not box_valid(record.box):
        return "Region"
    if len(record.proof) != PROOF_LEN:
        return "Length"
    pf = record.proof
    pt_enc = [pf[32 * i:32 * i + 32] for i in range(15)]  # A, L_1, R_1, …, L_6, R_6, A', B'
    r1, s1, d1 = (int.from_bytes(pf[480 + 32 * i:512 + 32 * i], "little") for i in range(3))
    if max(r1, s1, d1) >= L:
        return "Scalar"
    if not ed_is_valid_point(record.public_key):
        return "Point"
    pts = []
    for enc in [record.c_lat, record.c_lon] + pt_enc:
        pt = ristretto_decode(enc)
        if pt is None or r_is_identity(pt):
            return "Point"
        pts.append(pt)
    C_lat, C_lon, A = pts[0], pts[1], pts[2]
    Ls, Rs = pts[3:15:2], pts[4:15:2]
    A2, B2 = pts[15], pts[16]

    chain = Chain(transcript(statement_items(record.public_key, record.box, record.context)
                             + [record.c_lat, record.c_lon]))
    y = chain(pt_enc[0])
    z = chain()
    x = chain()
    es = [chain(pt_enc[2 * j - 1], pt_enc[2 * j]) for j in range(1, 7)]
    e = chain(pt_enc[13], pt_enc[14])
    if 0 in [y, z, x, e] + es:
        return "Challenge"

    dk, c = range_terms(record.box, y, z)
    z2 = z * z % L
    z4 = z2 * z2 % L
    e2 = e * e % L
    yi = inv(y)
    yN1 = pow(y, N + 1, L)
    # t_k: round j reads bit (6 − j) of k.
    t = []
    for k in range(N):
        tk = 1
        for j in range(1, 7):
            tk = tk * (es[j - 1] if (k >> (6 - j)) & 1 else inv(es[j - 1])) % L
        t.append(tk)
    sG = [(-e2 * z - r1 * e % L * t[k] % L * pow(yi, k, L)) % L for k in range(N)]
    sH = [(e2 * (z + dk[k] * pow(y, N - k, L)) - s1 * e % L * inv(t[k])) % L for k in range(N)]
    sg = (e2 * c - r1 * s1 % L * y) % L
    sh = (-d1) % L
    pk_star = ristretto_decode(ed_to_ristretto(record.public_key))
    extra_s = [e2, e2 * yN1 % L * z2 % L, e2 * yN1 % L * z4 % L, e2 * x % L]
    extra_p = [A, C_lat, C_lon, pk_star]
    for j in range(6):
        ej2 = es[j] * es[j] % L
        extra_s += [e2 * ej2 % L, e2 * inv(ej2) % L]
        extra_p += [Ls[j], Rs[j]]
    extra_s += [e, 1]
    extra_p += [A2, B2]
    total = params().fixed(sG, sH, sg, sh, extra_s, extra_p)
    if not r_is_identity(total):
        return "Challenge"
    return None


# ---------------------------------------------------------------------------------------------
# The opening.


class Opening:
    def __init__(self, record_digest, nonce, lat, lon, r_lat: bytes, r_lon: bytes, signature: bytes):
        self.record_digest = record_digest
        self.nonce = nonce
        self.lat = lat
        self.lon = lon
        self.r_lat = r_lat
        self.r_lon = r_lon
        self.signature = signature

    def body(self) -> bytes:
        return (b"\x02\x02" + self.record_digest + le16(len(self.nonce)) + self.nonce
                + le32(self.lat) + le32(self.lon) + self.r_lat + self.r_lon)

    def to_bytes(self) -> bytes:
        return self.body() + self.signature

    def to_text(self) -> str:
        return (f'{{"version":2,"kind":"box-opening","record":"{self.record_digest.hex()}",'
                f'"nonce":"{self.nonce.hex()}","lat":{self.lat},"lon":{self.lon},'
                f'"latBlinding":"{self.r_lat.hex()}","lonBlinding":"{self.r_lon.hex()}",'
                f'"signature":"{self.signature.hex()}"}}')


def _signature_challenge(R: bytes, public_key: bytes, body: bytes) -> int:
    return reduce64(sha512(b"location-box-proof/v2/opening-signature", lp(R), lp(public_key),
                           lp(body)))


def open_record(sk: int, proved: Proved, nonce: bytes, source) -> Opening:
    assert len(nonce) <= 64
    lat, lon = proved.position
    op = Opening(proved.record.digest(), nonce, lat, lon, sc(proved.blindings[0]),
                 sc(proved.blindings[1]), b"")
    body = op.body()
    while True:
        k = reduce64(sha512(b"location-box-proof/v2/opening-nonce", lp(sc(sk)), lp(body),
                            lp(source.draw())))
        if k != 0:
            break
    R = ed_encode(smul(k, B_ED))
    c = _signature_challenge(R, proved.record.public_key, body)
    op.signature = R + sc(k + c * sk)
    return op


def opening_from_text(line):
    if isinstance(line, str):
        line = line.encode()
    why = _dispatch(line, b"box-opening")
    # An opening is read by its record's version: here, version 2's, for which version 1 is
    # another version.
    if why == "Version1":
        return "Version"
    if why is not None:
        return why
    m = _OPENING_RE.fullmatch(line)
    if m is None:
        return "Format"
    dig, nonce, lat, lon, rl, rn, sig = m.groups()
    if len(nonce) > 128:
        return "Format"
    return Opening(bytes.fromhex(dig.decode()), bytes.fromhex(nonce.decode()), int(lat), int(lon),
                   bytes.fromhex(rl.decode()), bytes.fromhex(rn.decode()),
                   bytes.fromhex(sig.decode()))


def opening_from_bytes(data: bytes):
    if len(data) < 2:
        return "Format"
    if data[0] != 0x02 or data[1] != 0x02:
        return "Version"
    if len(data) < 68:
        return "Format"
    nlen = struct.unpack_from("<H", data, 66)[0]
    if nlen > 64 or len(data) != 204 + nlen:
        return "Format"
    o = 68 + nlen
    lat, lon = struct.unpack_from("<2i", data, o)
    return Opening(data[2:66], data[68:o], lat, lon, data[o + 8:o + 40], data[o + 40:o + 72],
                   data[o + 72:])


def signature_valid(public_key: bytes, body: bytes, signature: bytes) -> bool:
    R, sigma = signature[:32], int.from_bytes(signature[32:], "little")
    if sigma >= L or not ed_is_valid_point(R):
        return False
    c = _signature_challenge(R, public_key, body)
    pk = ed_decode(public_key)
    return ed_encode(padd(smul(sigma, B_ED), pneg(smul(c, pk)))) == R


def check_opening(record, opening, nonce: bytes, policy=ANY) -> str | None:
    """None if the opening opens the record for this nonce, else the reason. The record and the
    opening are text lines (str or bytes) or parsed objects.

    The record is judged first, by its own version's rules, and the opening is read after it by
    the reader of the record's version. A version 1 record gives "Version1": version 1's rules
    judge it (and then a version 2 opening is Version), which this module does not implement.
    """
    rec = record_from_text(record) if isinstance(record, (str, bytes)) else record
    if rec == "Version1":
        return "Version1"
    if isinstance(opening, (str, bytes)):
        opening = opening_from_text(opening)
    why = verify(rec, policy) if not isinstance(rec, str) else rec
    if why is not None:
        return why
    if isinstance(opening, str):
        return opening
    if opening.record_digest != rec.digest():
        return "OpenRecord"
    if opening.nonce != nonce:
        return "OpenNonce"
    # A coordinate beyond LE32 has no body: its remainder mod 2^32 would be another opening's.
    if not all(-2**31 <= v < 2**31 for v in (opening.lat, opening.lon)):
        return "OpenSignature"
    if not signature_valid(rec.public_key, opening.body(), opening.signature):
        return "OpenSignature"
    if not position_in_range(opening.lat, opening.lon):
        return "OpenRange"
    r_lat = int.from_bytes(opening.r_lat, "little")
    r_lon = int.from_bytes(opening.r_lon, "little")
    if r_lat >= L or r_lon >= L:
        return "Scalar"
    prm = params()
    for u, r, cm in ((opening.lat + LAT, r_lat, rec.c_lat), (opening.lon + LON, r_lon, rec.c_lon)):
        if ristretto_encode(msm([u, r], [prm.g, prm.h])) != cm:
            return "OpenMismatch"
    lat_min, lat_max, lon_min, lon_max = rec.box
    if not (lat_min <= opening.lat <= lat_max and lon_min <= opening.lon <= lon_max):
        return "OpenRegion"
    return None
