// Clang's thread-safety attributes: what a lock guards, what a function needs
// held, and the order locks are taken in. `scripts/thread-safety` checks them
// with clang's -Wthread-safety; under GCC, which builds the product, they
// expand to nothing.
#pragma once

#if defined(__clang__)
#define VELTRA_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define VELTRA_THREAD_ATTRIBUTE(x)
#endif

// On a class: its objects are locks.
#define CAPABILITY(x) VELTRA_THREAD_ATTRIBUTE(capability(x))
// On a class: its objects hold a lock for their lifetime.
#define SCOPED_CAPABILITY VELTRA_THREAD_ATTRIBUTE(scoped_lockable)
// On a member: read and written only with the lock held.
#define GUARDED_BY(x) VELTRA_THREAD_ATTRIBUTE(guarded_by(x))
// On a lock member: taken before the named locks when both are held.
#define ACQUIRED_BEFORE(...) VELTRA_THREAD_ATTRIBUTE(acquired_before(__VA_ARGS__))
// On a function: the caller holds the lock.
#define REQUIRES(...) VELTRA_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
// On a function: the caller must not hold the lock (the function takes it).
#define EXCLUDES(...) VELTRA_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
// On a function: it takes (releases) the lock and returns with it held (released).
#define ACQUIRE(...) VELTRA_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) VELTRA_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
