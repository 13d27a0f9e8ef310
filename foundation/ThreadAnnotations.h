// Lock annotations that clang's thread-safety analysis (-Wthread-safety) checks;
// they expand to nothing on compilers without the attributes (g++).
#pragma once

// The rules a lock imposes, stated where the compiler can check them:
// - GRABIX_GUARDED_BY(m) on data read and written only with `m` held;
//   GRABIX_PT_GUARDED_BY(m) on a pointer whose target is.
// - GRABIX_REQUIRES(m) on a function (named ...Locked) that expects `m` held by
//   its caller; GRABIX_EXCLUDES(m) on one that takes `m` itself and must not be
//   entered with it held (not for recursive mutexes).
// - GRABIX_ACQUIRED_BEFORE(m) / GRABIX_ACQUIRED_AFTER(m): the order of two locks.
// - GRABIX_CAPABILITY, GRABIX_SCOPED_CAPABILITY, GRABIX_ACQUIRE, GRABIX_RELEASE,
//   GRABIX_TRY_ACQUIRE, GRABIX_ASSERT_CAPABILITY, GRABIX_RETURN_CAPABILITY: for
//   the lock types themselves (foundation/Mutex.h).
// - GRABIX_NO_THREAD_SAFETY_ANALYSIS: a function the analysis cannot follow;
//   say why beside it.
#if defined(__clang__) && defined(__has_attribute)
#if __has_attribute(capability) && __has_attribute(guarded_by) && __has_attribute(requires_capability)
#define GRABIX_THREAD_ANNOTATION(x) __attribute__((x))
#endif
#endif
#ifndef GRABIX_THREAD_ANNOTATION
#define GRABIX_THREAD_ANNOTATION(x)
#endif

#define GRABIX_CAPABILITY(name) GRABIX_THREAD_ANNOTATION(capability(name))
#define GRABIX_SCOPED_CAPABILITY GRABIX_THREAD_ANNOTATION(scoped_lockable)
#define GRABIX_GUARDED_BY(x) GRABIX_THREAD_ANNOTATION(guarded_by(x))
#define GRABIX_PT_GUARDED_BY(x) GRABIX_THREAD_ANNOTATION(pt_guarded_by(x))
#define GRABIX_ACQUIRED_BEFORE(...) GRABIX_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define GRABIX_ACQUIRED_AFTER(...) GRABIX_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define GRABIX_REQUIRES(...) GRABIX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define GRABIX_REQUIRES_SHARED(...) GRABIX_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define GRABIX_EXCLUDES(...) GRABIX_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define GRABIX_ACQUIRE(...) GRABIX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define GRABIX_RELEASE(...) GRABIX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define GRABIX_TRY_ACQUIRE(...) GRABIX_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define GRABIX_ASSERT_CAPABILITY(x) GRABIX_THREAD_ANNOTATION(assert_capability(x))
#define GRABIX_RETURN_CAPABILITY(x) GRABIX_THREAD_ANNOTATION(lock_returned(x))
#define GRABIX_NO_THREAD_SAFETY_ANALYSIS GRABIX_THREAD_ANNOTATION(no_thread_safety_analysis)
