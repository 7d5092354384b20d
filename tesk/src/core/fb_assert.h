// Routes FlatBuffers' internal assertions into our error types (set for every target
// through FLATBUFFERS_ASSERT_INCLUDE): a buffer outgrowing the 2 GiB limit is an
// `Error` the caller can report; any other assertion is a `Fault`.
#pragma once

namespace tesk {
[[noreturn]] void fb_assert_failed(const char* expr, const char* file, int line);
}

#define TESK_FB_ASSERT(x) ((x) ? (void)0 : ::tesk::fb_assert_failed(#x, __FILE__, __LINE__))
