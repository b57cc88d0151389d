#pragma once

// OSTREL_TEST_ASAN is 1 in a build under AddressSanitizer, whose shadow memory makes address-space
// limits and scans of the process's own memory meaningless; tests that use those skip there.
#if defined(__SANITIZE_ADDRESS__)
#define OSTREL_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OSTREL_TEST_ASAN 1
#endif
#endif
#ifndef OSTREL_TEST_ASAN
#define OSTREL_TEST_ASAN 0
#endif

// OSTREL_TEST_TSAN is 1 in a build under ThreadSanitizer, whose shadow memory makes scans of
// the process's own memory meaningless too.
#if defined(__SANITIZE_THREAD__)
#define OSTREL_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define OSTREL_TEST_TSAN 1
#endif
#endif
#ifndef OSTREL_TEST_TSAN
#define OSTREL_TEST_TSAN 0
#endif
