// What differs between processor architectures, behind named functions: for
// the scanner's search, the mask of the zero bytes among 64 bytes; for its
// hand-over of finds between threads, the store of a cache line that
// another processor reads next.
//
// Each architecture's forms live whole in a file of their own, which this
// header picks: arch/x86_sse2.h on x86-64 (SSE2 is part of it, and the builds
// keep to it, so that they run on every x86-64), and arch/generic.h elsewhere
// (s390x, ARM, ...), in vector code the compiler gives each target.
// The programs' steps read the same on each; only this file asks which one
// it is on.
//
// Private to the build: never installed.
#pragma once

#include <cstdint>

// The zero bytes of the 64 bytes at p as a mask: bit i set where p[i] is 0.
// The bits follow the bytes' addresses, on either byte order. p needs no
// alignment.
inline std::uint64_t zero_mask_64(const std::uint8_t* p);

// zero_mask_64_wide(p): the same mask in the widest vectors the build has a
// form for (AVX2 on x86-64; zero_mask_64 elsewhere), in code built for
// them: to be called only from a body that with_widest_vectors runs with
// std::true_type. (Not declared here: on x86-64 it carries its target, and
// a declaration without would make a second version of it.)

// Whether the processor has those wider vectors (and the system keeps
// their registers): false where the build has no form for them.
inline bool wide_vectors();

// Runs body(std::true_type{}) built a second time for the wider vectors,
// where the processor has them (wide_vectors), and body(std::false_type{})
// otherwise, and returns what it returns: what body inlines is built as
// body is. A body given true_type asks for zero_mask_64_wide.
template <typename Body>
inline auto with_widest_vectors(Body&& body);

// Stores the eight words as the 64 bytes at to (aligned to 64), for
// another processor to read next: where the processor can, past its own
// cache, so that the store does not first wait for the line to come back
// from the one that read it last. Before the line is handed over,
// lines_stored.
inline void store_line(std::uint64_t* to, std::uint64_t w0, std::uint64_t w1, std::uint64_t w2, std::uint64_t w3,
                       std::uint64_t w4, std::uint64_t w5, std::uint64_t w6, std::uint64_t w7);
// Every line store_line stored before is seen by the other processors
// before any store after (with the lock that hands them over).
inline void lines_stored();

#if defined(__SSE2__)
#include "arch/x86_sse2.h"
#else
#include "arch/generic.h"
#endif
