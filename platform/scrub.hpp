// Leaving no copy of a secret behind in the registers or in dead stack frames. Wiping a secret's
// own memory when it is dropped is not enough: copies of it also pass through registers, and a
// register still holding one can be saved to the stack by code that never saw the secret (the
// dynamic loader's lazy-binding trampoline saves every vector register on its first call of a
// function), where it outlives the operation.
#pragma once

// The WebAssembly verifier is built without GMP, which it never needs.
#if !defined(__EMSCRIPTEN__)
#include <gmp.h>
#endif

#include <cstddef>

namespace ovrin::scrub {

// Depth of stack below its caller's frame that RegistersAndStack wipes. The deepest call tree of
// an address, the first prime draw's with its lazy bindings, reaches about 8 KiB.
inline constexpr std::size_t kStackBytes = std::size_t{32} * 1024;

// Copies `size` bytes without holding them in a register: on x86-64 with `rep movsb`, elsewhere
// one byte at a time.
void Copy(void* to, const void* from, std::size_t size);

// Zeroes the vector registers and the caller-saved general registers, and then kStackBytes of
// the stack below the caller's frame. Called at the end of an operation that drops a secret,
// once the calls that handled it have returned: what they left in their dead frames goes, and
// nothing held in a register is left for a later call to save.
void RegistersAndStack();

#if !defined(__EMSCRIPTEN__)
// Wipes every allocated limb of a GMP value, not just the used ones: a value that shrank leaves
// its old high limbs behind.
void Limbs(mpz_ptr z);
#endif

}  // namespace ovrin::scrub
