// Primes for the constant-time check, one of each size it runs: scripted as the first candidate
// of each prime draw, each is taken at once, which keeps the run under memcheck short. Each was
// made by `openssl prime -generate -bits N -hex` and checked beforehand to have exactly N bits,
// the two top bits and the low bit set (as every candidate of the draw has), to pass 30
// Miller-Rabin rounds, and to fail the record's validation (7^224 mod p != 1), so that every
// address draws the replacement prime too.
#pragma once

#include <cstdint>
#include <string_view>

namespace ovrin::ct_check {

struct KnownPrime {
  std::int64_t bits;
  std::string_view hex;
};

// Ascending, so that a run stopped at its first finding has tried the small sizes first.
inline constexpr KnownPrime kKnownPrimes[] = {
    {64, "c8f32f8a2b60b109"},
    {256, "cb04db31ac4e64fd937cc6d7b25bae3fd74241fe004201b80b54b844fe6f1c1b"},
    {1031,
     "695b2cb443e17d280c2c03fef940e6a1e348196c5ef1d098c184b0ec633b52b6"
     "5bd74ed8599acc711e1f3a58eee2db269b974efe5a9e41720c04b746628e53b8"
     "4585d9ce5cabd2191ec05c2c27c1b5a11a62eb89502e694a4d37341d046bc7f5"
     "41fe89493fa310aaea9326e373bd8766a13c80b65e8813e286790f35a10521cb"
     "9f"},
    {2048,
     "d1c8e189e973fe844c39c94b16b702caed4127d1aa4839b7df16c48ed28b3f26"
     "c082789e63917a0363d62d495968040d54055149afe014286c6c22e87c9a0c1e"
     "7057e31c445c99248f5deee9cc4448a2133fef29e51184e5a48da5d98afad969"
     "73e02c513a7d538b6b76d04d3d229a1d036ecc67d7e222930e4ebc34826673d9"
     "379df35ee52fe333b8568dd0fd958256223da35dc347541556660bfc01408c7c"
     "fcc94719b3ce306537f2c986c5123a895bab8755c8c0144c6b4d6788e440b8c2"
     "09438fe4668a2c3bcd86157156e195e97cbb488882375781b4652d232ff0d55a"
     "4109b824fc1927038f2d795f72ddd8fc5b502d028d83db43d245cbc9c2fbd8df"},
    {4096,
     "c5f9c317b4bca1e7ca0363ab4780108dcd04d2608f16ea9e1aac718a31307044"
     "5e5720ea496b91dcb47a3adaa006949c02c0c845a743711918386ddd5750aa3c"
     "d1be822ac0e4a1fd49983a0f64e712065eb04023888886be192991019e75a251"
     "0a6d75aef626d2f9b5a02831c58d70704ebe3ad8ea18f3a029ff327fea2bfe22"
     "c724b6e625543b4cee77acc59840a82ac14b005b323c617b22780c836d0f19b3"
     "ddd00999ee7b70b7e0ebba9932d62171ba012be0a93745e57d6fe9ecdda85f68"
     "909f0fbad7a73608eb46be4eef2039b6c4917118954837ae291799a54b5e7d75"
     "183eb8553c163052944990a8b6ca5b5f900a3bbf1345a5d97aec0e727f0735bf"
     "5437bfec97d3c9f8d25f5e057a2af3737855c52896f153175815cc1332ba0243"
     "9af9f5f0aecec742be1ac3d2309a7fefaae6e17a73fac96a82c77198a8efd83a"
     "4df7997b44ca396d0dd21a1b4b33d6f093ac87e45f2d488c90d8d3b82af7d745"
     "eb26c81410fca31dbad4354afea1258037ae527b40e6e9bb110fad8f62d0f86a"
     "ff42f2a748b26c0c3511a13dda4ec207a6bca62cd7c25be29d800e4621686af0"
     "afb42f8fecfb25dbd0951f73a84c7d60d4163a8b760ba8a4664f544ffc6c8516"
     "7f72c42024cbd90dfb358664bedb20d048e198629e3417b51a5e55e987965f18"
     "c35252287055a1f072e8fe81328ee1d57262d4bf31819e30cd8f082d97eb2e2d"},
};

}  // namespace ovrin::ct_check
