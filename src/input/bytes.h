// Byte helpers under every layer: the padding that lets scans and copies
// work in whole blocks, block copies, and the masks that keep the first
// bytes of a block. Nothing of the program is included here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The block that scans and copies take at once: 16 bytes, one SSE2
// register. Every text area a read position can point into, the macro
// area and every planned macro body have this many bytes allocated after
// their end, so that a block loaded or stored anywhere before the end
// stays within the allocation.
constexpr size_t PAD_BLOCK = 16;

// Copies n bytes, W's size to twice that, as a word at each end of them.
template <typename W>
inline void copy_ends(unsigned char *d, const unsigned char *s, size_t n) {
  W head, tail;
  memcpy(&head, s, sizeof(W));
  memcpy(&tail, s + n - sizeof(W), sizeof(W));
  memcpy(d, &head, sizeof(W));
  memcpy(d + n - sizeof(W), &tail, sizeof(W));
}
// Copies n bytes from src to dst, areas that do not overlap. Up to 16
// bytes, the most common pieces of text, take no library call: two
// overlapping loads and stores cover them, reading and writing nothing
// outside the n bytes.
inline void copy_bytes(void *dst, const void *src, size_t n) {
  unsigned char *d = (unsigned char *)dst;
  const unsigned char *s = (const unsigned char *)src;
  if (n > 16) {
    memcpy(d, s, n);
  } else if (n >= 8) {
    copy_ends<uint64_t>(d, s, n);
  } else if (n >= 4) {
    copy_ends<uint32_t>(d, s, n);
  } else if (n > 0) {
    d[0] = s[0];
    d[n / 2] = s[n / 2];
    d[n - 1] = s[n - 1];
  }
}
// copy_bytes where both sides have PAD_BLOCK bytes of room from their
// start: a piece of up to that size is copied as one whole block.
inline void copy_padded(void *dst, const void *src, size_t n) {
  if (n <= PAD_BLOCK)
    memcpy(dst, src, PAD_BLOCK);
  else
    memcpy(dst, src, n);
}

// first_bytes_mask(n), for n from 0 to 32, points at 32 bytes of which the
// first n are 0xFF and the rest zero: ANDed with a block, it keeps the
// block's first n bytes.
alignas(16) inline constexpr unsigned char first_bytes_masks[64] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
inline const unsigned char *first_bytes_mask(size_t n) { return first_bytes_masks + 32 - n; }
