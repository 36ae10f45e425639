#!/usr/bin/python3
"""Writes tests/data/prime_table.txt: hard composites and known primes at the prime draw's
sizes, each with GMP's own decision, for the candidate test's table test.

The composites are built to pass as much of a primality test as they can:
  sprp2      p(2p - 1), p = 1 mod 4, both prime, a strong pseudoprime to base 2
  lucas      p(2p + 3), p = 3 mod 5, both prime, a strong Lucas pseudoprime (Selfridge's
             parameters, D = 5): it passes the Lucas half of Baillie-PSW
  carmichael (6k + 1)(12k + 1)(18k + 1), all three prime: a pseudoprime to every coprime base
  semiprime p q, two random primes of half the size
  classic    small composites from the literature
and the primes beside them are random primes, Mersenne primes and the published Diffie-Hellman
group moduli. Each line gives the kind, the bit length, the decision of GMP's
mpz_probab_prime_p(n, 64), Baillie-PSW and 40 rounds to random bases (1 prime, 0 composite), the
strong test's verdicts to the bases 2, 3, 5, 7, 11 and 13 (one digit each), and the number in
hexadecimal.

Run with Debian's python3-gmpy2 (GMP underneath): tools/gen_prime_table.py > FILE. Random choices
are seeded, so a run gives the same table, in a few minutes.
"""

import random

import gmpy2
from gmpy2 import mpz

SIZES = (256, 512, 1024, 2048, 3072)
BASES = (2, 3, 5, 7, 11, 13)
rng = random.Random(0x0B1A5)


def prime(n):
    return gmpy2.is_prime(n, 64)  # mpz_probab_prime_p(n, 64)


def random_in(lo, hi):
    return mpz(rng.randrange(int(lo), int(hi)))


def random_prime(bits):
    """A prime of exactly `bits` bits with its two top bits set."""
    while True:
        p = gmpy2.next_prime(random_in(3 << (bits - 2), 1 << bits))
        if p.bit_length() == bits:
            return p


def half_range(bits, factor):
    """The range of p for which factor * p^2 has `bits` bits."""
    lo = gmpy2.isqrt((mpz(1) << (bits - 1)) // factor) + 1
    hi = gmpy2.isqrt((mpz(1) << bits) // factor)
    return lo, hi


SMALL_PRIMES = [p for p in range(3, 1 << 18) if gmpy2.is_prime(p)]


def sieved(forms, accept):
    """The values of the forms c0 + c1 i, for the first i = 0, 1, ... at which all of them are
    prime and accept(values) holds; i runs through spans sieved by the primes below 2^18."""
    span = 1 << 20
    base = 0
    while True:
        alive = bytearray([1]) * span
        for p in SMALL_PRIMES:
            for c0, c1 in forms:
                if c1 % p == 0:
                    continue  # c0 + c1 i never is a multiple of p: the forms are built so
                r = int((-(c0 + c1 * base) * gmpy2.invert(c1, p)) % p)
                alive[r::p] = bytes(len(range(r, span, p)))
        i = alive.find(1)
        while i != -1:
            values = [c0 + c1 * (base + i) for c0, c1 in forms]
            if all(prime(v) for v in values) and accept(values):
                return values
            i = alive.find(1, i + 1)
        base += span


def linked_pair(bits, factor, offset, modulus, residue, accept):
    """p and q = factor p + offset, both prime, p odd and = residue mod modulus, p q of `bits`
    bits and accept(p q) true."""
    lo, hi = half_range(bits, factor)
    step = 2 * modulus  # modulus is odd or a power of two
    if modulus % 2 == 0:
        step = modulus
    start = random_in(lo, hi)
    start += next(r for r in range(step) if (start + r) % modulus == residue and (start + r) % 2)
    p, q = sieved([(start, step), (factor * start + offset, factor * step)],
                  lambda v: (v[0] * v[1]).bit_length() == bits and accept(v[0] * v[1]))
    return p * q


def sprp2(bits):
    return linked_pair(bits, 2, -1, 4, 1, lambda n: gmpy2.is_strong_prp(n, 2))


def lucas(bits):
    return linked_pair(bits, 2, 3, 5, 3, gmpy2.is_strong_selfridge_prp)


def carmichael(bits):
    """Chernick's form, with k from a random start up."""
    lo = gmpy2.iroot((mpz(1) << (bits - 1)) // 1296, 3)[0] + 1
    hi = gmpy2.iroot((mpz(1) << bits) // 1296, 3)[0]
    k = random_in(lo, hi)
    factors = sieved([(6 * k + 1, 6), (12 * k + 1, 12), (18 * k + 1, 18)],
                     lambda v: (v[0] * v[1] * v[2]).bit_length() == bits)
    return factors[0] * factors[1] * factors[2]


def semiprime(bits):
    while True:
        n = random_prime(bits // 2) * random_prime(bits // 2)
        if n.bit_length() == bits:
            return n


# The published 1024-, 2048- and 3072-bit Diffie-Hellman moduli:
# 2^b - 2^(b-64) - 1 + 2^64 (floor(2^(b-130) pi) + c).
def modp(b, c):
    gmpy2.get_context().precision = b + 64
    pi_part = mpz(gmpy2.floor(gmpy2.const_pi() * (mpz(1) << (b - 130))))
    return (mpz(1) << b) - (mpz(1) << (b - 64)) - 1 + (mpz(1) << 64) * (pi_part + c)


def strong(n, b):
    # A base that shares a factor with n has no power equal to 1 or -1 mod n.
    return gmpy2.gcd(n, b) == 1 and gmpy2.is_strong_prp(n, b)


def line(kind, n):
    verdicts = "".join("1" if strong(n, b) else "0" for b in BASES)
    return f"{kind} {n.bit_length()} {1 if prime(n) else 0} {verdicts} {n:x}"


def main():
    def out(text):
        print(text, flush=True)

    out("# kind bits prime strong-to-2,3,5,7,11,13 hex (tools/gen_prime_table.py; prime is GMP's")
    out("# mpz_probab_prime_p(n, 64): Baillie-PSW and 40 rounds to random bases)")
    # 2047: strong to base 2; 3215031751: to 2, 3, 5, 7; 5777: strong Lucas; 561: Carmichael;
    # 3825123056546413051: strong to every base up to 23.
    for n in (2047, 3215031751, 5777, 561, 3825123056546413051):
        out(line("classic", mpz(n)))
    for e in (521, 607, 1279, 2203, 3217):
        out(line("mersenne", (mpz(1) << e) - 1))
    for b, c in ((1024, 129093), (2048, 124476), (3072, 1690314)):
        out(line("modp", modp(b, c)))
    for bits in SIZES:
        for kind, make in (("sprp2", sprp2), ("lucas", lucas), ("semiprime", semiprime),
                           ("prime", random_prime), ("carmichael", carmichael)):
            out(line(kind, make(bits)))


if __name__ == "__main__":
    main()
